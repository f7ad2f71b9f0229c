#include "kalo_busserver/Probe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "protocol/Protocol.h"

namespace kalo::busserver {

namespace {

using Clock = std::chrono::steady_clock;

// Closes the probe's socket on every way out.
struct Socket {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

ProbeResult ask(int fd, Clock::time_point deadline) {
    protocol::Writer hello;
    hello.u8(static_cast<std::uint8_t>(protocol::Op::Hello));
    auto frame = hello.frame();
    // A refused connection may be closed before the request is sent: its refusal is read all
    // the same.
    [[maybe_unused]] ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    std::vector<std::uint8_t> in;
    std::uint8_t chunk[1024];
    for (;;) {
        if (in.size() >= protocol::kFrameHeaderLength) {
            std::uint32_t length =
                protocol::bodyLength(std::span<const std::uint8_t, protocol::kFrameHeaderLength>(
                    in.data(), protocol::kFrameHeaderLength));
            if (length > protocol::kMaxBodyLength)
                return {ProbeResult::State::Refused, "not a bus server (a garbled reply)"};
            if (in.size() >= protocol::kFrameHeaderLength + length) {
                auto reply = protocol::decodeReply(
                    std::span(in).subspan(protocol::kFrameHeaderLength, length));
                if (!reply)
                    return {ProbeResult::State::Refused, "not a bus server (a garbled reply)"};
                if (reply->ok()) return {ProbeResult::State::Serving, ""};
                // The server's two refusals: not this user (EACCES), or no room (ENFILE).
                if (reply->errnoValue == ENFILE)
                    return {ProbeResult::State::Full, reply->description};
                return {ProbeResult::State::Refused, reply->description};
            }
        }
        if (!waitFor(fd, POLLIN, deadline))
            return {ProbeResult::State::Busy, "the server did not answer in time"};
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            in.insert(in.end(), chunk, chunk + n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // A bus server answers its refusals: closed without a word is what an ssh -L forward
            // does when sshd refuses the forward or finds no server on the socket there.
            return {ProbeResult::State::Refused,
                    "the connection was closed unanswered (through an ssh -L forward: sshd refused "
                    "the forward, or nothing listens on the socket at its far end)"};
        }
    }
}

// Connects `probe` to `path` without waiting for room in a full queue: 0, or the error.
int connectTo(const Socket& probe, const std::string& path, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (probe.fd < 0) return errno;
    if (::connect(probe.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return 0;
    int error = errno;
    if (error == EINPROGRESS) {
        if (!waitFor(probe.fd, POLLOUT, deadline)) return ETIMEDOUT;
        socklen_t length = sizeof error;
        if (::getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    return error;
}

}  // namespace

ProbeResult probeServer(const std::string& socketPath, Probe how,
                        std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    if (socketPath.empty() || socketPath.size() >= sizeof(sockaddr_un::sun_path))
        return {ProbeResult::State::Nothing, "not a socket path"};
    // The owner's door first, when this user's server listens there (a flood of other users'
    // connections can fill the socket's queue, never the door's).
    if (const std::string door = protocol::ownerDoor(socketPath); !door.empty()) {
        Socket viaDoor;
        if (connectTo(viaDoor, door, deadline) == 0 && protocol::servedByOwnUser(viaDoor.fd)) {
            if (how == Probe::connectOnly) return {ProbeResult::State::Listening, ""};
            return ask(viaDoor.fd, deadline);
        }
    }
    Socket probe;
    if (probe.fd < 0) return {ProbeResult::State::Busy, std::strerror(errno)};
    // Non-blocking: a listener whose queue is full answers EAGAIN at once rather than holding
    // connect() until it takes the connection.
    const int error = connectTo(probe, socketPath, deadline);
    switch (error) {
        case 0:
            break;
        case ETIMEDOUT:
            return {ProbeResult::State::Busy, "connect() did not finish in time"};
        case EAGAIN:
            return {ProbeResult::State::Busy, "its queue of connections is full"};
        case ECONNREFUSED:
        case ENOENT:
        case ENOTDIR:
            return {ProbeResult::State::Nothing, std::strerror(error)};
        case EACCES:
        case EPERM:
            return {ProbeResult::State::Refused, std::strerror(error)};
        default:
            return {ProbeResult::State::Busy, std::strerror(error)};
    }
    if (how == Probe::connectOnly) return {ProbeResult::State::Listening, ""};
    return ask(probe.fd, deadline);
}

}  // namespace kalo::busserver
