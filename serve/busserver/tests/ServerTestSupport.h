#pragma once

// What the bus server's tests share: a bus that records what it is asked and answers as told,
// a socket path of the test's own, and a client that sends one request and reads its reply.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <thread>

#include "kalo/I2cBus.h"
#include "kalo_busserver/BusServer.h"
#include "protocol/Protocol.h"

namespace kalo::busserver::testing {

namespace protocol = kalo::busserver::protocol;
using Bytes = std::vector<std::uint8_t>;

// The messages of one transaction as the bus saw them.
struct SeenMessage {
    std::uint16_t address, flags;
    Bytes written;     // write messages
    std::size_t room;  // read messages: the buffer's size
    std::uint8_t trailing;
    bool operator==(const SeenMessage&) const = default;
};

class FakeBus : public kalo::I2cBus {
  public:
    using Respond = std::function<void(std::span<kalo::I2cMessage>)>;
    // What the chips do: fills read messages, may throw kalo::Error. Set under the lock, since
    // the server's thread may be running already.
    void respondWith(Respond respond) {
        std::lock_guard lock(mutex_);
        respond_ = std::move(respond);
    }
    // The transactions so far, read under the lock: the server's thread adds to them.
    std::vector<std::vector<SeenMessage>> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    void transfer(std::span<kalo::I2cMessage> messages) override {
        std::lock_guard lock(mutex_);
        std::vector<SeenMessage> t;
        for (auto& m : messages)
            t.push_back({m.address, m.flags,
                         m.isRead() ? Bytes{} : Bytes(m.data.begin(), m.data.end()),
                         m.isRead() ? m.data.size() : 0, m.trailingBytes});
        seen_.push_back(t);
        if (respond_) respond_(messages);
    }

  private:
    std::mutex mutex_;
    std::vector<std::vector<SeenMessage>> seen_;
    Respond respond_;
};

inline std::string tempSocketPath() {
    static int counter = 0;
    return (std::filesystem::temp_directory_path() /
            ("kalo-bus-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter)))
        .string();
}

inline int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

inline protocol::Reply ask(int fd, const protocol::Writer& request) {
    auto frame = request.frame();
    EXPECT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    std::uint8_t header[4];
    EXPECT_EQ(::recv(fd, header, 4, MSG_WAITALL), 4);
    Bytes body(protocol::bodyLength(header));
    if (!body.empty()) {
        EXPECT_EQ(::recv(fd, body.data(), body.size(), MSG_WAITALL),
                  static_cast<ssize_t>(body.size()));
    }
    auto reply = protocol::decodeReply(body);
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(protocol::Reply{});
}

inline protocol::Writer setOption(unsigned long option, std::uint64_t value) {
    protocol::Writer w;
    w.u8(static_cast<std::uint8_t>(protocol::Op::SetOption))
        .u32(static_cast<std::uint32_t>(option))
        .u64(value);
    return w;
}

inline protocol::Writer smbus(std::uint8_t readWrite, std::uint8_t command, std::uint32_t size,
                              Bytes data = {}) {
    data.resize(protocol::kSmbusDataSize);
    protocol::Writer w;
    w.u8(static_cast<std::uint8_t>(protocol::Op::Smbus))
        .u8(readWrite)
        .u8(command)
        .u32(size)
        .bytes(data);
    return w;
}

// A server on a fake bus, serving on a thread of this process while it lives.
struct Serving {
    explicit Serving(const std::string& path, BusServer::Limits limits = {},
                     BusServer::Access access = {})
        : server(bus, path, limits, access), thread([this] { server.run(); }) {}
    ~Serving() {
        server.stop();
        thread.join();
    }
    FakeBus bus;
    BusServer server;
    std::thread thread;
};

}  // namespace kalo::busserver::testing
