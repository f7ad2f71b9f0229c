#include "ServerLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "RealLibc.h"

namespace kalo::preload {

namespace protocol = kalo::busserver::protocol;
using Clock = std::chrono::steady_clock;

namespace {

// Waits for `events` on `fd` until `deadline`; false when the time is up.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // let the next call report it
    }
}

LinkFailure sendAll(int fd, const std::uint8_t* bytes, std::size_t count,
                    Clock::time_point deadline) {
    while (count > 0) {
        ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) return LinkFailure::TimedOut;
            continue;
        }
        return LinkFailure::Gone;
    }
    return LinkFailure::None;
}

}  // namespace

namespace {

int connectOnce(const std::string& path, bool closeOnExec) {
    sockaddr_un server{};
    server.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof server.sun_path) {
        errno = ENODEV;
        return -1;
    }
    std::memcpy(server.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | (closeOnExec ? SOCK_CLOEXEC : 0), 0);
    if (fd < 0) return -1;
    // Autobind: the kernel picks a unique abstract name for this end.
    sa_family_t family = AF_UNIX;
    sockaddr_un self{};
    self.sun_family = family;
    ::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof family);
    // A full listen queue blocks connect(): not for longer than this.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        if (errno == EINTR) continue;
        // A socket this user may not use is a device file it may not open; anything else is
        // an adapter that is not there.
        int error = errno == EACCES || errno == EPERM ? EACCES : ENODEV;
        real().close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

int connectToServer(const std::string& path, bool closeOnExec) {
    // The owner's door first, when this user's server listens there: the peers of other users
    // that a wide-open socket lets queue cannot fill it.
    if (const std::string door = protocol::ownerDoor(path); !door.empty()) {
        const int saved = errno;
        const int fd = connectOnce(door, closeOnExec);
        if (fd >= 0 && protocol::servedByOwnUser(fd)) return fd;
        if (fd >= 0) real().close(fd);
        errno = saved;
    }
    return connectOnce(path, closeOnExec);
}

std::string socketName(int fd) {
    sockaddr_un self{};
    socklen_t length = sizeof self;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0) return {};
    if (length <= offsetof(sockaddr_un, sun_path)) return {};
    std::size_t size =
        std::min<std::size_t>(length - offsetof(sockaddr_un, sun_path), sizeof self.sun_path);
    return std::string(self.sun_path, size);
}

bool isConnectedTo(int fd, const std::string& path) {
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    if (peer.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path)) return false;
    std::size_t size = length - offsetof(sockaddr_un, sun_path);
    std::string name(peer.sun_path, std::min(size, sizeof peer.sun_path));
    while (!name.empty() && name.back() == '\0') name.pop_back();
    return name == path || (!name.empty() && name == protocol::ownerDoor(path));
}

namespace {

// Reads the reply frame whole, in as few calls as it arrives in, after the notices before it:
// each sets the deadline anew, to the time the server gives for its next frame. The server sends
// nothing after a reply until the next request, so nothing beyond the reply is taken.
LinkFailure readReply(int fd, Clock::time_point deadline, protocol::Reply& reply) {
    std::vector<std::uint8_t> in(512);
    std::size_t have = 0;
    for (;;) {
        std::size_t need = protocol::kFrameHeaderLength;
        bool sized = false;
        while (have < need || !sized) {
            if (have >= need && !sized) {
                std::uint32_t length = protocol::bodyLength(
                    std::span<const std::uint8_t, protocol::kFrameHeaderLength>(
                        in.data(), protocol::kFrameHeaderLength));
                if (length > protocol::kMaxBodyLength) return LinkFailure::Garbled;
                need += length;
                sized = true;
                in.resize(std::max(in.size(), need));
                continue;
            }
            ssize_t n = ::recv(fd, in.data() + have, in.size() - have, MSG_DONTWAIT);
            if (n == 0) return LinkFailure::Gone;
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return LinkFailure::Gone;
                if (!waitFor(fd, POLLIN, deadline)) return LinkFailure::TimedOut;
                continue;
            }
            have += static_cast<std::size_t>(n);
        }
        auto decoded = protocol::decodeReply(std::span<const std::uint8_t>(
            in.data() + protocol::kFrameHeaderLength, need - protocol::kFrameHeaderLength));
        if (!decoded) return LinkFailure::Garbled;
        if (auto within = protocol::noticeMilliseconds(*decoded)) {
            deadline = Clock::now() + std::chrono::milliseconds(*within);
            // What came after the notice moves to the front; the buffer keeps its size, or after
            // enough notices recv() would be given no room, and its 0 taken for a hang-up.
            std::copy(in.begin() + static_cast<std::ptrdiff_t>(need),
                      in.begin() + static_cast<std::ptrdiff_t>(have), in.begin());
            have -= need;
            continue;
        }
        if (have > need) return LinkFailure::Garbled;
        reply = std::move(*decoded);
        return LinkFailure::None;
    }
}

}  // namespace

std::vector<std::uint8_t> helloFrame() {
    protocol::Writer hello;
    hello.u8(static_cast<std::uint8_t>(protocol::Op::Hello)).u8(protocol::kHelloHearsNotices);
    return hello.frame();
}

LinkFailure exchange(int fd, const std::vector<std::uint8_t>& frame,
                     std::chrono::milliseconds timeout, protocol::Reply& reply) {
    auto deadline = Clock::now() + timeout;
    LinkFailure sent = sendAll(fd, frame.data(), frame.size(), deadline);
    if (sent == LinkFailure::Gone) {
        // A server that refused this connection has closed it already; its refusal may be
        // waiting to be read.
        return readReply(fd, Clock::now(), reply) == LinkFailure::None ? LinkFailure::None
                                                                       : LinkFailure::Gone;
    }
    if (sent != LinkFailure::None) return sent;
    return readReply(fd, deadline, reply);
}

}  // namespace kalo::preload
