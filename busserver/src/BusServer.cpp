#include "kalo_busserver/BusServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "RequestHandler.h"
#include "kalo_busserver/Protocol.h"

namespace kalo::busserver {

namespace {

// Bytes taken from a client per read; a request is read in a few of these at most.
constexpr std::size_t kReadChunk = 64 * 1024;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path '" + path + "' is empty or longer than " +
                                 std::to_string(sizeof address.sun_path - 1) + " bytes");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// True when something accepts connections on `path`.
bool someoneListens(const sockaddr_un& address) {
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    bool live =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EAGAIN;
    ::close(probe);
    return live;
}

struct Connection {
    int fd = -1;
    std::string name;  // the client's socket name, for Clone
    ClientSettings settings;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    std::size_t outSent = 0;
    bool dead = false;
    Clock::time_point partialSince{};  // when `in` last began to hold an incomplete request

    // The body of the first complete request in `in`, if there is one; `tooLong` when the
    // header announces more than any request may have.
    bool completeRequest(std::size_t& bodyLength, bool& tooLong) const {
        tooLong = false;
        if (in.size() < protocol::kFrameHeaderLength) return false;
        bodyLength =
            protocol::bodyLength(std::span<const std::uint8_t, protocol::kFrameHeaderLength>(
                in.data(), protocol::kFrameHeaderLength));
        if (bodyLength > protocol::kMaxBodyLength) {
            tooLong = true;
            return false;
        }
        return in.size() >= protocol::kFrameHeaderLength + bodyLength;
    }
};

}  // namespace

struct BusServer::Impl {
    Impl(I2cBus& bus, std::string path, Limits chosen)
        : socketPath(std::move(path)),
          limits(chosen),
          handler(bus, [this](std::string_view name) { return findSettings(name); }) {}

    std::string socketPath;
    Limits limits;
    RequestHandler handler;
    int listenFd = -1;
    int wakeFd = -1;
    ino_t socketInode = 0;
    dev_t socketDevice = 0;
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<std::uint8_t> readBuffer = std::vector<std::uint8_t>(kReadChunk);
    std::atomic<std::size_t> clients{0};
    std::atomic<std::uint64_t> requests{0};
    std::atomic<bool> stopping{false};

    const ClientSettings* findSettings(std::string_view name) const {
        if (name.empty()) return nullptr;
        for (const auto& c : connections)
            if (!c->dead && c->name == name) return &c->settings;
        return nullptr;
    }

    void listen() {
        sockaddr_un address = socketAddress(socketPath);
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd < 0) fail("socket");
        if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (errno != EADDRINUSE) fail("cannot bind " + socketPath);
            struct stat existing {};
            if (::lstat(socketPath.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode))
                throw std::runtime_error(socketPath + " exists and is not a socket; not replaced");
            if (someoneListens(address))
                throw std::runtime_error("a server is already listening on " + socketPath);
            // A stale socket file, left by a server that ended without removing it.
            ::unlink(socketPath.c_str());
            if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                fail("cannot bind " + socketPath);
        }
        struct stat bound {};
        if (::stat(socketPath.c_str(), &bound) == 0) {
            socketInode = bound.st_ino;
            socketDevice = bound.st_dev;
        }
        if (::listen(listenFd, 64) != 0) fail("listen on " + socketPath);
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) fail("eventfd");
    }

    void close() {
        for (auto& c : connections) ::close(c->fd);
        connections.clear();
        clients = 0;
        if (listenFd >= 0) {
            ::close(listenFd);
            // Only our own socket file: a later server may have replaced it.
            struct stat now {};
            if (::stat(socketPath.c_str(), &now) == 0 && now.st_ino == socketInode &&
                now.st_dev == socketDevice)
                ::unlink(socketPath.c_str());
        }
        if (wakeFd >= 0) ::close(wakeFd);
        listenFd = wakeFd = -1;
    }

    void accept() {
        for (;;) {
            if (connections.size() >= limits.maxClients) return;
            sockaddr_un peer{};
            socklen_t length = sizeof peer;
            int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;  // EAGAIN, or a connection that went away meanwhile
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            std::size_t nameLength = length > offsetof(sockaddr_un, sun_path)
                                         ? length - offsetof(sockaddr_un, sun_path)
                                         : 0;
            c->name.assign(peer.sun_path, std::min(nameLength, sizeof peer.sun_path));
            connections.push_back(std::move(c));
            clients = connections.size();
        }
    }

    void receive(Connection& c) {
        // Only while no reply waits: a client that does not read its replies gets nothing more
        // done, and its buffers stay at one request and one reply.
        std::size_t limit = protocol::kFrameHeaderLength + protocol::kMaxBodyLength + kReadChunk;
        if (c.in.size() >= limit) return;
        ssize_t n = ::recv(c.fd, readBuffer.data(), readBuffer.size(), 0);
        if (n > 0 && c.in.empty()) c.partialSince = Clock::now();
        if (n > 0) c.in.insert(c.in.end(), readBuffer.begin(), readBuffer.begin() + n);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) c.dead = true;
    }

    void send(Connection& c) {
        while (c.outSent < c.out.size()) {
            ssize_t n =
                ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR) c.dead = true;
                return;
            }
            c.outSent += static_cast<std::size_t>(n);
        }
        c.out.clear();
        c.outSent = 0;
    }

    // Answers the first complete request of `c`; true when it did.
    bool serveOne(Connection& c) {
        if (c.dead || !c.out.empty()) return false;
        std::size_t length = 0;
        bool tooLong = false;
        if (!c.completeRequest(length, tooLong)) {
            if (tooLong) c.dead = true;  // not our protocol, or a broken client
            return false;
        }
        std::span<const std::uint8_t> body(c.in.data() + protocol::kFrameHeaderLength, length);
        c.out = handler.handle(body, c.settings);
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(
                                                    protocol::kFrameHeaderLength + length));
        ++requests;
        c.partialSince = Clock::now();  // the time of what remains starts now
        send(c);
        return true;
    }

    void dropDead() {
        std::erase_if(connections, [](const std::unique_ptr<Connection>& c) {
            if (c->dead) ::close(c->fd);
            return c->dead;
        });
        clients = connections.size();
    }

    void run() {
        std::vector<pollfd> fds;
        bool pending = false;  // requests already buffered: look again at once
        while (!stopping) {
            fds.clear();
            fds.push_back({wakeFd, POLLIN, 0});
            fds.push_back({listenFd,
                           static_cast<short>(connections.size() < limits.maxClients ? POLLIN : 0),
                           0});
            for (auto& c : connections) {
                short events = c->out.empty() ? POLLIN : POLLOUT;
                fds.push_back({c->fd, events, 0});
            }
            // Wake up in time to drop a client stalled in the middle of a request.
            int wait = -1;
            auto now = Clock::now();
            for (auto& c : connections) {
                if (c->in.empty()) continue;
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                c->partialSince + limits.stalledRequestLimit - now)
                                .count();
                int ms = static_cast<int>(std::max<long long>(left, 0) + 1);
                wait = wait < 0 ? ms : std::min(wait, ms);
            }
            int ready = ::poll(fds.data(), fds.size(), pending ? 0 : wait);
            if (ready < 0 && errno != EINTR) fail("poll");
            if (stopping) break;
            if (ready > 0 && (fds[1].revents & POLLIN)) accept();
            // Each connection gets at most one request per round, so a busy client cannot
            // starve the others.
            pending = false;
            std::size_t polled = fds.size() - 2;
            for (std::size_t i = 0; i < connections.size(); ++i) {
                Connection& c = *connections[i];
                short revents = i < polled ? fds[i + 2].revents : 0;
                if (revents & POLLOUT) send(c);
                if (revents & (POLLIN | POLLHUP | POLLERR)) receive(c);
                serveOne(c);
                std::size_t length = 0;
                bool tooLong = false;
                bool complete = !c.dead && c.completeRequest(length, tooLong);
                if (complete && c.out.empty()) pending = true;
                if (!complete && !c.in.empty() &&
                    Clock::now() - c.partialSince > limits.stalledRequestLimit)
                    c.dead = true;
            }
            dropDead();
        }
        std::uint64_t drained = 0;
        [[maybe_unused]] ssize_t n = ::read(wakeFd, &drained, sizeof drained);
        stopping = false;
    }
};

BusServer::BusServer(I2cBus& bus, std::string socketPath, Limits limits)
    : impl_(std::make_unique<Impl>(bus, std::move(socketPath), limits)) {
    try {
        impl_->listen();
    } catch (...) {
        if (impl_->listenFd >= 0) ::close(impl_->listenFd);
        impl_->listenFd = -1;
        throw;
    }
}

BusServer::~BusServer() {
    impl_->close();
}

void BusServer::run() {
    impl_->run();
}

void BusServer::stop() noexcept {
    impl_->stopping = true;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(impl_->wakeFd, &one, sizeof one);
}

const std::string& BusServer::socketPath() const noexcept {
    return impl_->socketPath;
}

std::size_t BusServer::clientCount() const noexcept {
    return impl_->clients;
}

std::uint64_t BusServer::requestCount() const noexcept {
    return impl_->requests;
}

BusServer::LinkFailures BusServer::linkFailures() const {
    auto [count, last] = impl_->handler.linkFailures();
    return {count, last};
}

}  // namespace kalo::busserver
