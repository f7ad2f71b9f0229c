#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "protocol/Protocol.h"
#include "protocol/ServedBridgeSockets.h"
#include "support/Trap.h"

namespace kalo::detail {

namespace protocol = busserver::protocol;
using Clock = std::chrono::steady_clock;

namespace {

bool addressOf(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int connectOnce(const std::string& path) {
    sockaddr_un address{};
    if (!addressOf(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The server's owner's door first, when this user's server listens there, else the socket.
int connectTo(const std::string& path) {
    if (const std::string door = protocol::ownerDoor(path); !door.empty()) {
        const int fd = connectOnce(door);
        if (fd >= 0 && protocol::servedByOwnUser(fd)) return fd;
        if (fd >= 0) ::close(fd);
    }
    return connectOnce(path);
}

}  // namespace

bool serverAnswers(const std::string& path) {
    int fd = connectTo(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool namesSocket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

ServedLink::ServedLink(std::string socketPath) : socketPath_(std::move(socketPath)) {
    connect();
}

ServedLink::~ServedLink() {
    disconnect();
}

void ServedLink::connect() {
    routed_.reset();  // a new connection's transactions are the segment's own
    fd_ = connectTo(socketPath_);
    if (fd_ < 0)
        raise(SERIAL_CANNOT_OPEN,
              "No bus server answers on " + socketPath_ + ": " + std::strerror(errno));
    protocol::Writer hello;
    hello.u8(static_cast<std::uint8_t>(protocol::Op::Hello)).u8(protocol::kHelloHearsNotices);
    const protocol::Reply reply = request(hello.frame(), 0);
    if (!reply.ok()) {
        // A server that does not take this client (one too many, another user) says so here.
        disconnect();
        raise(reply.errorNumber, reply.description);
    }
}

void ServedLink::gone(const std::string& why) {
    disconnect();  // a late reply would answer the next request
    raise(SERIAL_DEVICE_DISCONNECTED, "The bus server on " + socketPath_ + " " + why);
}

protocol::Reply ServedLink::request(const std::vector<std::uint8_t>& frame, std::size_t busBytes) {
    for (std::size_t sent = 0; sent < frame.size();) {
        ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) gone("went away");
        sent += static_cast<std::size_t>(n);
    }
    // The reply within 30 s and a millisecond a byte, or within what each notice before it
    // gives for the next frame.
    auto deadline = Clock::now() + timeout_ + std::chrono::milliseconds(busBytes);
    for (;;) {
        std::vector<std::uint8_t> in;
        std::size_t wanted = protocol::kFrameHeaderLength;
        bool haveHeader = false;
        while (in.size() < wanted) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                disconnect();
                raise(SERIAL_COMMUNICATION_TIMEOUT,
                      "The bus server on " + socketPath_ + " did not answer in time");
            }
            pollfd watch{fd_, POLLIN, 0};
            int ready =
                ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            std::uint8_t chunk[4096];
            ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, wanted - in.size()), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) gone("went away before it answered");
            in.insert(in.end(), chunk, chunk + n);
            if (!haveHeader && in.size() == protocol::kFrameHeaderLength) {
                std::uint32_t body = protocol::bodyLength(
                    std::span<const std::uint8_t, protocol::kFrameHeaderLength>(in.data(), 4));
                if (body > protocol::kMaxBodyLength) gone("sent a reply too long to be one");
                wanted += body;
                haveHeader = true;
            }
        }
        auto reply = protocol::decodeReply(
            std::span<const std::uint8_t>(in).subspan(protocol::kFrameHeaderLength));
        if (!reply) gone("sent a reply that is not one");
        if (auto within = protocol::noticeMilliseconds(*reply)) {
            deadline = Clock::now() + std::chrono::milliseconds(*within);
            continue;
        }
        return std::move(*reply);
    }
}

void ServedLink::disconnect() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void ServedLink::reconnect() {
    disconnect();
    connect();
}

void ServedLink::transfer(std::span<I2cMessage> messages) {
    transfer(messages, nullptr);
}

std::vector<std::uint8_t> ServedLink::payloadOf(protocol::Reply reply) {
    if (!reply.ok()) {
        // The server names the call that failed there; the caller's own call is the source.
        std::string description = reply.description;
        for (std::string_view prefix :
             {"Bridge: transfer: ", "SMBus: transfer: ", "MuxedBus: transfer: "})
            if (description.starts_with(prefix)) description.erase(0, prefix.size());
        raise(reply.errorNumber, description);
    }
    return std::move(reply.payload);
}

void ServedLink::route(const MuxChannel* channel) {
    const std::optional<MuxChannel> wanted =
        channel ? std::optional<MuxChannel>(*channel) : std::nullopt;
    auto same = [](const std::optional<MuxChannel>& a, const std::optional<MuxChannel>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a ||
               (a->muxAddress == b->muxAddress && a->channel == b->channel && a->idle == b->idle);
    };
    if (fd_ < 0) connect();
    if (same(routed_, wanted)) return;
    protocol::Writer w;
    w.u8(static_cast<std::uint8_t>(protocol::Op::SetOption))
        .u32(protocol::kOptionMuxChannel)
        .u64(channel ? protocol::encodeMuxChannel(channel->muxAddress, channel->channel,
                                                  channel->idle == MuxIdle::DeselectAll)
                     : 0);
    routed_.reset();
    payloadOf(request(w.frame(), 0));
    routed_ = wanted;
}

void ServedLink::transfer(std::span<I2cMessage> messages, const MuxChannel* channel) {
    if (messages.empty() || messages.size() > protocol::kMaxMessages)
        raise(TRANSFER_INVALID_REQUEST, "A transaction through the bus server has 1 to " +
                                            std::to_string(protocol::kMaxMessages) + " messages");
    protocol::Writer w;
    w.u8(static_cast<std::uint8_t>(protocol::Op::Transfer))
        .u8(static_cast<std::uint8_t>(messages.size()));
    std::size_t busBytes = 0;
    for (const I2cMessage& m : messages) {
        std::size_t length = (m.flags & I2cMessage::ReceiveLength) != 0
                                 ? std::size_t{1} + m.trailingBytes
                                 : m.data.size();
        if (length > protocol::kMaxMessageLength)
            raise(TRANSFER_INVALID_REQUEST, "A message through the bus server has at most " +
                                                std::to_string(protocol::kMaxMessageLength) +
                                                " bytes");
        w.u16(m.address).u16(m.flags).u16(static_cast<std::uint16_t>(length));
        busBytes += m.data.size();
    }
    for (const I2cMessage& m : messages)
        if (!m.isRead()) w.bytes(m.data);
    route(channel);

    const std::vector<std::uint8_t> payload = payloadOf(request(w.frame(), busBytes));
    protocol::Reader r(payload);
    for (I2cMessage& m : messages) {
        if (!m.isRead()) continue;
        std::size_t length = r.u16();
        auto bytes = r.bytes(length);
        if (r.failed() || length > m.data.size()) gone("sent read bytes that do not fit");
        std::memcpy(m.data.data(), bytes.data(), length);
        if ((m.flags & I2cMessage::ReceiveLength) != 0) m.data = m.data.first(length);
    }
}

}  // namespace kalo::detail
