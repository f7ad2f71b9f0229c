// Arbitrary bytes as what clients send the bus server, over real connections to a real server:
// frames cut anywhere, lengths of any value, up to four clients at once whose bytes interleave.
// The server never crashes, answers every whole frame of a client, in order, with a reply that
// decodes, ends a connection only at the client's end or at a length no request may have, and
// holds no connection once its clients have gone.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FuzzCommon.h"
#include "kalo_busserver/BusServer.h"
#include "protocol/Protocol.h"

namespace {

namespace protocol = kalo::busserver::protocol;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Every read gets 0x5A; every write is taken.
class ConstantBus final : public kalo::I2cBus {
  public:
    void transfer(std::span<kalo::I2cMessage> messages) override {
        for (auto& m : messages)
            if (m.isRead())
                for (auto& b : m.data) b = 0x5A;
    }
};

// One server for the whole run, on a thread of its own.
struct Server {
    ConstantBus bus;
    std::string path = (std::filesystem::temp_directory_path() /
                        ("kalo-fuzz-frames-" + std::to_string(::getpid()) + ".sock"))
                           .string();
    kalo::busserver::BusServer server{bus, path};
    std::thread thread{[this] { server.run(); }};
};

Server& server() {
    // Never destroyed: its thread serves until the end. Its socket file goes at the exit.
    static Server* s = [] {
        auto* created = new Server();
        std::atexit([] { ::unlink(server().path.c_str()); });
        return created;
    }();
    return *s;
}

int connectToServer() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, server().path.c_str());
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fault("connect");
    return fd;
}

// The whole frames at the start of what a client sent: those the server must answer.
std::size_t wholeFrames(const std::vector<std::uint8_t>& sent) {
    std::size_t at = 0, frames = 0;
    while (sent.size() - at >= protocol::kFrameHeaderLength) {
        std::uint32_t length = protocol::bodyLength(
            std::span<const std::uint8_t, protocol::kFrameHeaderLength>(sent.data() + at, 4));
        if (length > protocol::kMaxBodyLength) break;  // the server ends the connection here
        if (sent.size() - at - protocol::kFrameHeaderLength < length) break;
        at += protocol::kFrameHeaderLength + length;
        ++frames;
    }
    return frames;
}

// Reads replies until the server ends the connection; each one must decode.
std::size_t repliesUntilTheEnd(int fd) {
    std::vector<std::uint8_t> in;
    std::uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
        if (n < 0 && errno == EINTR) continue;  // libFuzzer's timer
        if (n < 0) fault("no end of the connection from the server");
        in.insert(in.end(), chunk, chunk + n);
    }
    std::size_t at = 0, replies = 0;
    while (at < in.size()) {
        if (in.size() - at < protocol::kFrameHeaderLength) fault("half a reply header");
        std::uint32_t length = protocol::bodyLength(
            std::span<const std::uint8_t, protocol::kFrameHeaderLength>(in.data() + at, 4));
        at += protocol::kFrameHeaderLength;
        if (in.size() - at < length) fault("half a reply");
        if (!protocol::decodeReply(std::span(in).subspan(at, length))) fault("a garbled reply");
        at += length;
        ++replies;
    }
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kalo::test::MemoryFeed feed;
    feed.data = data;
    feed.size = size;
    std::size_t count = 1 + feed.next() % 4;
    std::vector<int> clients;
    std::vector<std::vector<std::uint8_t>> sent(count);
    for (std::size_t i = 0; i < count; ++i) clients.push_back(connectToServer());
    // Pieces of the input, each to the client the byte before it names.
    while (!feed.empty()) {
        std::size_t who = feed.next() % count;
        std::size_t length = feed.next();
        std::vector<std::uint8_t> piece;
        for (std::size_t i = 0; i < length && !feed.empty(); ++i) piece.push_back(feed.next());
        ::send(clients[who], piece.data(), piece.size(), MSG_NOSIGNAL);
        sent[who].insert(sent[who].end(), piece.begin(), piece.end());
    }
    for (std::size_t i = 0; i < count; ++i) {
        ::shutdown(clients[i], SHUT_WR);
        if (repliesUntilTheEnd(clients[i]) != wholeFrames(sent[i]))
            fault("not one reply for each whole frame");
        ::close(clients[i]);
    }
    if (server().server.clientCount() != 0) fault("a connection held after its client went");
    return 0;
}
