#include "kalo_busserver/BusServer.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "BusThread.h"
#include "RequestHandler.h"
#include "kalo/Error.h"
#include "kalo_busserver/Probe.h"
#include "protocol/Protocol.h"

namespace kalo::busserver {

namespace {

// Bytes taken from a client per read; a request is read in a few of these at most.
constexpr std::size_t kReadChunk = 64 * 1024;
// A connection's buffers are given back once they held more than this.
constexpr std::size_t kKeptCapacity = 2 * kReadChunk;
// The most a connection holds of what its client sent: one request whole and the start of the
// next. Nothing more is read until that request is answered.
constexpr std::size_t kInputLimit =
    protocol::kFrameHeaderLength + protocol::kMaxBodyLength + kReadChunk;
// Connections taken off a listening socket before the loop looks at everything else again.
constexpr int kAcceptBatch = 64;
// How long accepting pauses when not even the file descriptor kept for refusals can be had.
constexpr std::chrono::milliseconds kAcceptPause{100};
// epoll's keys for the two descriptors that are not connections; connections count from here.
constexpr std::uint64_t kWakeKey = 0, kListenKey = 1, kDoorKey = 2, kFirstConnection = 3;

using Clock = std::chrono::steady_clock;

// While a transaction runs, the clients that hear notices are told so, first after
// kFirstNotice (most transactions are over by then, and cost no notice), then this often: the
// waiting ones that they may wait kWaitingNotice more, the one whose transaction it is for how
// long it may still take.
constexpr std::chrono::milliseconds kFirstNotice{100};
constexpr std::chrono::milliseconds kNoticeEvery{1000};
constexpr std::chrono::milliseconds kWaitingNotice{5000};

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

struct Connection {
    std::uint64_t key = 0;
    int fd = -1;
    uid_t user = 0;    // who connected (SO_PEERCRED)
    std::string name;  // the client's socket name, for Clone
    ClientSettings settings;
    // What the client sent from `inStart` on: requests answered are skipped rather than
    // erased one by one, so that many small requests sent at once cost no copying.
    std::vector<std::uint8_t> in;
    std::size_t inStart = 0;
    std::vector<std::uint8_t> out;
    std::size_t outSent = 0;
    // Notices go before the reply; one not taken whole is finished first.
    std::vector<std::uint8_t> notice;
    std::size_t noticeSent = 0;
    // The request taken out of `in` runs on the bus thread.
    bool serving = false;
    bool sendingEnded = false;  // the client shut its sending side down; it may still read
    std::uint32_t events = 0;   // what epoll watches for now
    // When `in` began to hold the incomplete request, or `out` the reply not yet taken.
    Clock::time_point partialSince{}, replySince{};
    std::optional<Clock::time_point> deadline;

    // The body length of the first request in `in` when it is complete; `tooLong` when its
    // header announces more than any request may have.
    std::optional<std::size_t> completeRequest(bool& tooLong) const {
        tooLong = false;
        if (pending() < protocol::kFrameHeaderLength) return std::nullopt;
        std::size_t length =
            protocol::bodyLength(std::span<const std::uint8_t, protocol::kFrameHeaderLength>(
                in.data() + inStart, protocol::kFrameHeaderLength));
        if (length > protocol::kMaxBodyLength) {
            tooLong = true;
            return std::nullopt;
        }
        if (pending() < protocol::kFrameHeaderLength + length) return std::nullopt;
        return length;
    }

    std::size_t pending() const { return in.size() - inStart; }

    // Skips what was answered; the bytes before `inStart` go once they are many.
    void consume(std::size_t count) {
        inStart += count;
        if (inStart == in.size()) {
            in.clear();
            inStart = 0;
        } else if (inStart >= kReadChunk) {
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(inStart));
            inStart = 0;
        }
    }
};

void giveBackIfLarge(std::vector<std::uint8_t>& buffer) {
    if (buffer.empty() && buffer.capacity() > kKeptCapacity)
        std::vector<std::uint8_t>().swap(buffer);
}

// The groups of a connection's peer (SO_PEERGROUPS), as they were when it connected.
std::vector<gid_t> peerGroups(int fd) {
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        if (errno != ERANGE) break;
        groups.resize(length / sizeof(gid_t) + 1);
    }
    return {};
}

}  // namespace

struct BusServer::Impl {
    Impl(I2cBus& bus, std::string path, Limits chosenLimits, Access chosenAccess)
        : socketPath(std::move(path)),
          limits(chosenLimits),
          access(chosenAccess),
          owner(::geteuid()),
          handler(bus, [this](std::string_view name) { return findSettings(name); }),
          cost(chosenLimits.commandCost) {}

    std::string socketPath;
    Limits limits;
    Access access;
    uid_t owner;
    RequestHandler handler;
    CommandCost cost;
    // Made once the wake-up descriptor it writes to is open; ended before that closes.
    std::unique_ptr<BusThread> busThread;
    int listenFd = -1;
    int wakeFd = -1;
    int epollFd = -1;
    // Kept open so that a client past the file-descriptor limit can still be accepted, told
    // and closed rather than left in the listen queue.
    int spareFd = -1;
    ino_t socketInode = 0;
    dev_t socketDevice = 0;
    // The owner's door (protocol::ownerDoor), when it could be had.
    std::string doorPath;
    int doorFd = -1;
    ino_t doorInode = 0;
    dev_t doorDevice = 0;

    // In the order they came: the order of the rounds.
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::unordered_map<std::string, Connection*> byName;
    // Connections with a whole request for the bus and no reply on its way: the next is served
    // after the one served last, so each ready client gets one transaction per round.
    std::set<std::uint64_t> ready;
    std::uint64_t lastServed = 0;
    // Connections with a whole request that does not need the bus: answered at once.
    std::set<std::uint64_t> answerNow;
    Clock::time_point nextNotices{};
    // When a connection stalled mid-request (or with its reply unread) is dropped.
    std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines;
    std::uint64_t nextKey = kFirstConnection;
    bool listening = true;
    Clock::time_point acceptPausedUntil{};

    std::vector<std::uint8_t> readBuffer = std::vector<std::uint8_t>(kReadChunk);
    std::atomic<std::size_t> clients{0};
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<bool> stopping{false};

    const ClientSettings* findSettings(std::string_view name) const {
        if (name.empty()) return nullptr;
        auto found = byName.find(std::string(name));
        return found == byName.end() ? nullptr : &found->second->settings;
    }

    // ---- the socket file ----------------------------------------------------------------------

    void listen() {
        sockaddr_un address = socketAddress(socketPath);
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd < 0) fail("socket");
        // bind() creates the file with the socket's own mode less the umask: 0600 here, so that
        // nobody else can connect in the moment before the chmod below, whatever the umask.
        if (::fchmod(listenFd, 0600) != 0) fail("fchmod of the socket");
        if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (errno != EADDRINUSE) fail("cannot bind " + socketPath);
            replaceStale(address);
        }
        struct stat bound {};
        if (::lstat(socketPath.c_str(), &bound) == 0) {
            socketInode = bound.st_ino;
            socketDevice = bound.st_dev;
        }
        setPermissions();
        if (::listen(listenFd, SOMAXCONN) != 0) fail("listen on " + socketPath);
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) fail("eventfd");
        epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (epollFd < 0) fail("epoll_create1");
        watch(wakeFd, kWakeKey, EPOLLIN);
        watch(listenFd, kListenKey, EPOLLIN);
        openDoor();
        if (doorFd >= 0) watch(doorFd, kDoorKey, EPOLLIN);
        spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        busThread = std::make_unique<BusThread>(
            [this](std::span<const std::uint8_t> body, ClientSettings& settings) {
                return handler.handle(body, settings);
            },
            [this] {
                std::uint64_t one = 1;
                [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
            });
    }

    // The owner's door beside the socket, 0600 whatever the socket's mode: the peers that a wider
    // socket lets connect, and that the server refuses, fill the socket's queue, never the
    // door's. A door that cannot be had (the name too long, taken by a live socket or by what is
    // no socket) is done without: the clients then use the socket alone.
    void openDoor() {
        const std::string path = protocol::ownerDoor(socketPath);
        if (path.empty()) return;
        sockaddr_un address = socketAddress(path);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0 || ::fchmod(fd, 0600) != 0) {
            if (fd >= 0) ::close(fd);
            return;
        }
        bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        struct stat existing {};
        if (!bound && errno == EADDRINUSE && ::lstat(path.c_str(), &existing) == 0 &&
            S_ISSOCK(existing.st_mode) &&
            probeServer(path, Probe::connectOnly, std::chrono::milliseconds(500)).state ==
                ProbeResult::State::Nothing) {
            ::unlink(path.c_str());  // left by a server that ended without removing it
            bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        }
        struct stat made {};
        if (!bound || ::lstat(path.c_str(), &made) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
            ::listen(fd, SOMAXCONN) != 0) {
            if (bound) ::unlink(path.c_str());
            ::close(fd);
            return;
        }
        doorPath = path;
        doorFd = fd;
        doorInode = made.st_ino;
        doorDevice = made.st_dev;
    }

    void replaceStale(const sockaddr_un& address) {
        struct stat existing {};
        if (::lstat(socketPath.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode))
            throw std::runtime_error(socketPath + " exists and is not a socket; not replaced");
        // Connecting tells a live socket from one left by a server that ended without removing
        // it; never for long, even when the listener's queue is full.
        auto probe = probeServer(socketPath, Probe::connectOnly, std::chrono::milliseconds(2000));
        switch (probe.state) {
            case ProbeResult::State::Nothing:
                break;
            case ProbeResult::State::Refused:
                throw std::runtime_error("a socket " + socketPath +
                                         " exists that this user may not use (" + probe.detail +
                                         "); not replaced");
            default:
                throw std::runtime_error("a server is already listening on " + socketPath +
                                         (probe.detail.empty() ? "" : " (" + probe.detail + ")"));
        }
        ::unlink(socketPath.c_str());
        if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            fail("cannot bind " + socketPath);
    }

    void setPermissions() {
        mode_t mode = 0600;
        if (access.group) {
            if (::lchown(socketPath.c_str(), static_cast<uid_t>(-1), *access.group) != 0) {
                int error = errno;
                ::unlink(socketPath.c_str());
                errno = error;
                fail("cannot give " + socketPath + " to group " + std::to_string(*access.group) +
                     " (this user must belong to it)");
            }
            mode = 0660;
        }
        if (::chmod(socketPath.c_str(), mode) != 0) {
            int error = errno;
            ::unlink(socketPath.c_str());
            errno = error;
            fail("cannot set the permissions of " + socketPath);
        }
    }

    void close() {
        busThread.reset();  // a transaction that runs is given up
        for (auto& [key, c] : connections) ::close(c->fd);
        connections.clear();
        byName.clear();
        ready.clear();
        answerNow.clear();
        deadlines.clear();
        clients = 0;
        if (doorFd >= 0) {
            ::close(doorFd);
            struct stat now {};
            if (::lstat(doorPath.c_str(), &now) == 0 && now.st_ino == doorInode &&
                now.st_dev == doorDevice)
                ::unlink(doorPath.c_str());
            doorFd = -1;
        }
        if (listenFd >= 0) {
            ::close(listenFd);
            // Only our own socket file: a later server may have replaced it.
            struct stat now {};
            if (::lstat(socketPath.c_str(), &now) == 0 && now.st_ino == socketInode &&
                now.st_dev == socketDevice)
                ::unlink(socketPath.c_str());
        }
        for (int* fd : {&wakeFd, &epollFd, &spareFd}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        listenFd = -1;
    }

    // ---- epoll --------------------------------------------------------------------------------

    void watch(int fd, std::uint64_t key, std::uint32_t events) {
        epoll_event e{};
        e.events = events;
        e.data.u64 = key;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &e) != 0) fail("epoll_ctl");
    }

    void rewatch(int fd, std::uint64_t key, std::uint32_t events) {
        epoll_event e{};
        e.events = events;
        e.data.u64 = key;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &e);
    }

    // ---- connections --------------------------------------------------------------------------

    // The credentials of who connected, as the kernel took them at connect(): this user, root,
    // and the chosen group.
    bool allowed(int fd, uid_t& user) const {
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
        user = peer.uid;
        if (peer.uid == owner || peer.uid == 0) return true;
        if (!access.group) return false;
        if (peer.gid == *access.group) return true;
        auto groups = peerGroups(fd);
        return std::find(groups.begin(), groups.end(), *access.group) != groups.end();
    }

    // A member of the group is one of several users: no one of them may take every client's
    // place, and keep the owner and the others out.
    bool groupMemberAtLimit(uid_t user) const {
        if (user == owner || user == 0) return false;
        std::size_t theirs = 0;
        for (const auto& [key, c] : connections) theirs += c->user == user ? 1 : 0;
        return theirs >= limits.maxClientsPerGroupMember;
    }

    std::string whoIsServed() const {
        std::string who = "its owner (uid " + std::to_string(owner) + ")";
        if (access.group) who += ", group " + std::to_string(*access.group);
        return who + " and root";
    }

    // Tells a client why it is not taken, as the reply to its first request, and closes it.
    void refuse(int fd, int errnoValue, const std::string& why) {
        ++refused;  // counted before the client can hear of it
        auto frame = protocol::encodeReply(TRANSFER_INVALID_REQUEST, errnoValue, why, {});
        [[maybe_unused]] ssize_t n =
            ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
    }

    // Takes the clients waiting on `from` (the socket or the door), a batch at a time: a queue
    // that a flood keeps full must not keep the loop from the door and the clients.
    void accept(int from) {
        for (int taken = 0; taken < kAcceptBatch; ++taken) {
            sockaddr_un peer{};
            socklen_t length = sizeof peer;
            int fd = ::accept4(from, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE) {
                    switch (refuseWithSpare(from)) {
                        case Spare::Refused:
                            continue;
                        case Spare::QueueEmpty:
                            return;
                        case Spare::Missing:
                            pauseAccepting();
                            return;
                    }
                }
                return;  // EAGAIN: all taken
            }
            uid_t user = 0;
            if (!allowed(fd, user)) {
                refuse(fd, EACCES,
                       "The bus server on " + socketPath + " serves only " + whoIsServed());
                continue;
            }
            if (groupMemberAtLimit(user)) {
                refuse(fd, ENFILE,
                       "The bus server takes at most " +
                           std::to_string(limits.maxClientsPerGroupMember) +
                           " clients of one member of its group at once (uid " +
                           std::to_string(user) + "); try again when one has ended");
                continue;
            }
            if (limits.maxClients != 0 && connections.size() >= limits.maxClients) {
                refuse(fd, ENFILE,
                       "The bus server has as many clients as it takes (" +
                           std::to_string(limits.maxClients) + "); try again when one has ended");
                continue;
            }
            auto c = std::make_unique<Connection>();
            c->key = nextKey++;
            c->fd = fd;
            c->user = user;
            std::size_t nameLength = length > offsetof(sockaddr_un, sun_path)
                                         ? length - offsetof(sockaddr_un, sun_path)
                                         : 0;
            c->name.assign(peer.sun_path, std::min(nameLength, sizeof peer.sun_path));
            c->events = EPOLLIN | EPOLLRDHUP;
            epoll_event e{};
            e.events = c->events;
            e.data.u64 = c->key;
            if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &e) != 0) {
                refuse(fd, ENOMEM, "The bus server cannot watch another client");
                continue;
            }
            if (!c->name.empty()) byName[c->name] = c.get();
            connections.emplace(c->key, std::move(c));
            clients = connections.size();
        }
    }

    // Past the file-descriptor limit: the spare descriptor makes room to take the client off
    // the queue and tell it.
    enum class Spare { Refused, QueueEmpty, Missing };
    Spare refuseWithSpare(int from) {
        if (spareFd < 0) spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (spareFd < 0) return Spare::Missing;
        ::close(spareFd);
        spareFd = -1;
        int fd = ::accept4(from, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            refuse(fd, ENFILE,
                   "The bus server has no file descriptor left for another client (" +
                       std::to_string(connections.size()) + " connected)");
        spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (spareFd < 0) return Spare::Missing;
        return fd >= 0 ? Spare::Refused : Spare::QueueEmpty;
    }

    void pauseAccepting() {
        acceptPausedUntil = Clock::now() + kAcceptPause;
        listening = false;
        rewatch(listenFd, kListenKey, 0);
        if (doorFd >= 0) rewatch(doorFd, kDoorKey, 0);
    }

    void resumeAcceptingWhenDue(Clock::time_point now) {
        if (listening || now < acceptPausedUntil) return;
        listening = true;
        rewatch(listenFd, kListenKey, EPOLLIN);
        if (doorFd >= 0) rewatch(doorFd, kDoorKey, EPOLLIN);
    }

    void drop(Connection& c) {
        std::uint64_t key = c.key;
        // Its transaction is of no use to anyone now: the rest of it is given up.
        if (c.serving) busThread->abandon();
        ready.erase(key);
        answerNow.erase(key);
        if (c.deadline) deadlines.erase({*c.deadline, key});
        if (!c.name.empty()) {
            auto found = byName.find(c.name);
            if (found != byName.end() && found->second == &c) byName.erase(found);
        }
        int fd = c.fd;
        connections.erase(key);
        clients = connections.size();  // before the client can see its end
        ::close(fd);                   // leaves the epoll set with it
    }

    // Reads what the client sent; false when it has gone.
    bool receive(Connection& c) {
        std::size_t room = std::min(readBuffer.size(), kInputLimit - c.pending());
        ssize_t n = ::recv(c.fd, readBuffer.data(), room, 0);
        if (n > 0) {
            if (c.pending() == 0) c.partialSince = Clock::now();
            c.in.insert(c.in.end(), readBuffer.begin(), readBuffer.begin() + n);
            return true;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }

    // Sends what it can of the notice and the reply; false when the client has gone.
    bool send(Connection& c) {
        while (c.noticeSent < c.notice.size()) {
            ssize_t n = ::send(c.fd, c.notice.data() + c.noticeSent, c.notice.size() - c.noticeSent,
                               MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            c.noticeSent += static_cast<std::size_t>(n);
        }
        c.notice.clear();
        c.noticeSent = 0;
        while (c.outSent < c.out.size()) {
            ssize_t n =
                ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            c.outSent += static_cast<std::size_t>(n);
        }
        c.out.clear();
        c.outSent = 0;
        giveBackIfLarge(c.out);
        return true;
    }

    // Brings what the loop knows of a connection up to date with its buffers: whether it is
    // ready, what epoll watches for, and when it is dropped for stalling. False when it sent
    // what cannot be a request.
    bool update(Connection& c) {
        bool tooLong = false;
        bool complete = c.completeRequest(tooLong).has_value();
        // Not our protocol, or a broken client: its end, once what it asked before is answered.
        if (tooLong && !c.serving && c.out.empty()) return false;
        bool replying = !c.out.empty();
        ready.erase(c.key);
        answerNow.erase(c.key);
        if (complete && !replying && !c.serving) {
            bool tooLongToo = false;
            const std::size_t length = *c.completeRequest(tooLongToo);
            const auto body = std::span<const std::uint8_t>(
                c.in.data() + c.inStart + protocol::kFrameHeaderLength, length);
            (RequestHandler::usesBus(body) ? ready : answerNow).insert(c.key);
        }

        // Nothing more is read while a request waits for its turn, runs, or has its reply on
        // its way, so a client that does not read its replies gets nothing more done, and holds
        // one request and one reply at most. A hang-up is heard in every state.
        const bool waiting = complete || replying || c.serving;
        std::uint32_t events = (c.sendingEnded ? 0u : EPOLLRDHUP) | (!waiting ? EPOLLIN : 0u) |
                               (replying || !c.notice.empty() ? EPOLLOUT : 0u);
        if (events != c.events) {
            c.events = events;
            rewatch(c.fd, c.key, events);
        }

        std::optional<Clock::time_point> deadline;
        if (replying)
            deadline = c.replySince + limits.stalledRequestLimit;
        else if (!complete && c.pending() > 0)
            deadline = c.partialSince + limits.stalledRequestLimit;
        if (deadline != c.deadline) {
            if (c.deadline) deadlines.erase({*c.deadline, c.key});
            if (deadline) deadlines.insert({*deadline, c.key});
            c.deadline = deadline;
        }
        return true;
    }

    void handleEvent(const epoll_event& e) {
        std::uint64_t key = e.data.u64;  // a copy: epoll_event is packed, its member unaligned
        auto found = connections.find(key);
        if (found == connections.end()) return;  // dropped earlier in this batch
        Connection& c = *found->second;
        bool alive = true;
        if (e.events & EPOLLOUT) alive = send(c);
        if (alive && (e.events & EPOLLIN)) alive = receive(c);
        // A hang-up or an error while nothing is read: the client is gone.
        if (alive && (e.events & (EPOLLHUP | EPOLLERR)) && !(e.events & EPOLLIN)) alive = false;
        // A client that only shut its sending side (shutdown SHUT_WR) still reads: its whole
        // requests are answered, and its end is read once nothing of it waits any more.
        if (alive && (e.events & EPOLLRDHUP) && !(e.events & EPOLLIN)) c.sendingEnded = true;
        if (alive) alive = update(c);
        if (!alive) drop(c);
    }

    // The first request of a connection, its bytes and their length, once it is complete.
    std::span<const std::uint8_t> firstRequest(Connection& c) {
        bool tooLong = false;
        const std::size_t length = *c.completeRequest(tooLong);
        return {c.in.data() + c.inStart + protocol::kFrameHeaderLength, length};
    }

    void sendReply(Connection& c, std::vector<std::uint8_t> reply) {
        c.out = std::move(reply);
        c.outSent = 0;
        ++requests;
        auto now = Clock::now();
        c.partialSince = now;  // the time of what remains starts now
        c.replySince = now;
        if (!send(c) || !update(c)) drop(c);
    }

    // The requests that need no bus (Hello, the settings), answered on the loop's thread.
    void answerAtOnce() {
        while (!answerNow.empty()) {
            Connection& c = *connections.at(*answerNow.begin());
            answerNow.erase(answerNow.begin());
            const auto body = firstRequest(c);
            auto reply = handler.handle(body, c.settings);
            c.consume(protocol::kFrameHeaderLength + body.size());
            giveBackIfLarge(c.in);
            sendReply(c, std::move(reply));
        }
    }

    // Gives the bus thread the request of the ready connection after the one served last.
    void startNext() {
        if (busThread->busy() || ready.empty()) return;
        auto next = ready.upper_bound(lastServed);
        if (next == ready.end()) next = ready.begin();
        lastServed = *next;
        Connection& c = *connections.at(*next);
        ready.erase(next);
        const auto body = firstRequest(c);
        BusJob job;
        job.connection = c.key;
        job.body.assign(body.begin(), body.end());
        job.settings = c.settings;
        job.commands = RequestHandler::commandsOf(body);
        job.began = Clock::now();
        c.consume(protocol::kFrameHeaderLength + body.size());
        giveBackIfLarge(c.in);
        c.serving = true;
        busThread->start(std::move(job));
        nextNotices = Clock::now() + kFirstNotice;
        if (!update(c)) drop(c);
    }

    // The bus thread's reply, to its client if it is still there.
    void finishJob() {
        auto job = busThread->takeFinished();
        if (!job) return;
        auto found = connections.find(job->connection);
        if (found == connections.end()) return;  // gone, and its transaction given up
        Connection& c = *found->second;
        c.serving = false;
        // Without a measure of each command, the transaction's own.
        cost.took((Clock::now() - job->began) / static_cast<std::int64_t>(job->commands));
        sendReply(c, std::move(job->reply));
    }

    // Queues a notice for a client that hears them: its next frame comes within `within`.
    void tell(Connection& c, std::chrono::milliseconds within, std::string_view why) {
        if (!c.settings.hearsNotices || !c.notice.empty()) return;
        c.notice = protocol::encodeNotice(
            static_cast<std::uint32_t>(std::clamp<long long>(within.count(), 1, 86400000)), why);
        c.noticeSent = 0;
    }

    // While a transaction runs within the time its commands may take: how long its client may
    // still wait, and that the others may wait on. A transaction past its time is a bus that
    // has stopped: nobody is told to wait any longer.
    void sendNotices(Clock::time_point now) {
        if (!busThread->busy() || now < nextNotices) return;
        nextNotices = now + kNoticeEvery;
        const BusJob& job = busThread->current();
        const auto left = cost.allowance(job.commands) -
                          std::chrono::duration_cast<std::chrono::milliseconds>(now - job.began);
        if (left <= std::chrono::milliseconds(0)) return;
        std::vector<Connection*> told;
        if (auto found = connections.find(job.connection); found != connections.end()) {
            tell(*found->second, left, "your transaction is under way");
            told.push_back(found->second.get());
        }
        for (std::uint64_t key : ready) {
            Connection& c = *connections.at(key);
            tell(c, std::max(left, kWaitingNotice), "waiting for another client's transaction");
            told.push_back(&c);
        }
        for (Connection* c : told)
            if (!send(*c) || !update(*c)) drop(*c);
    }

    void dropStalled(Clock::time_point now) {
        while (!deadlines.empty() && deadlines.begin()->first <= now) {
            std::uint64_t key = deadlines.begin()->second;
            drop(*connections.at(key));
        }
    }

    int waitMilliseconds(Clock::time_point now) const {
        if (!answerNow.empty() || (!busThread->busy() && !ready.empty())) return 0;
        std::optional<Clock::time_point> due;
        if (!deadlines.empty()) due = deadlines.begin()->first;
        if (busThread->busy() && (!due || nextNotices < *due)) due = nextNotices;
        if (!listening && (!due || acceptPausedUntil < *due)) due = acceptPausedUntil;
        if (!due) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }

    void run() {
        std::array<epoll_event, 256> events{};
        while (!stopping) {
            int n = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()),
                                 waitMilliseconds(Clock::now()));
            if (n < 0 && errno != EINTR) fail("epoll_wait");
            if (stopping) break;
            auto now = Clock::now();
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kWakeKey) {
                    std::uint64_t drained = 0;
                    [[maybe_unused]] ssize_t r = ::read(wakeFd, &drained, sizeof drained);
                    continue;
                }
                if (events[i].data.u64 == kListenKey)
                    accept(listenFd);
                else if (events[i].data.u64 == kDoorKey)
                    accept(doorFd);
                else
                    handleEvent(events[i]);
            }
            if (stopping) break;
            finishJob();
            dropStalled(now);
            resumeAcceptingWhenDue(now);
            answerAtOnce();
            // One transaction at a time, then a look at who else has become ready meanwhile, so
            // that a client that sends its next request at once joins the round it is in.
            startNext();
            sendNotices(Clock::now());
        }
        std::uint64_t drained = 0;
        [[maybe_unused]] ssize_t n = ::read(wakeFd, &drained, sizeof drained);
        stopping = false;
    }
};

BusServer::BusServer(I2cBus& bus, std::string socketPath, Limits limits, Access access)
    : impl_(std::make_unique<Impl>(bus, std::move(socketPath), limits, access)) {
    try {
        impl_->listen();
    } catch (...) {
        impl_->close();  // and the socket file, when it was bound already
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

std::uint64_t BusServer::refusedCount() const noexcept {
    return impl_->refused;
}

void BusServer::commandTook(std::chrono::nanoseconds duration) noexcept {
    impl_->cost.took(duration);
}

bool BusServer::transactionAbandoned() noexcept {
    return BusThread::abandoned();
}

BusServer::LinkFailures BusServer::linkFailures() const {
    auto [count, last] = impl_->handler.linkFailures();
    return {count, last};
}

}  // namespace kalo::busserver
