// Who may use the bus server: its socket file is its owner's alone whatever the umask (or a
// chosen group's too), and every connection's credentials are checked, so that a socket file
// made wider by hand still serves no other user. The clients with other credentials are forked
// children that change their user, which needs root (as CI runs); elsewhere those cases skip.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "kalo_busserver/BusServer.h"
#include "kalo_busserver/Probe.h"
#include "protocol/Protocol.h"

namespace {

using namespace kalo::busserver::testing;
using kalo::busserver::BusServer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// Groups no one on the machine is in: the credentials of a forked child need none to exist.
constexpr gid_t kLabGroup = 4242, kOtherGroup = 4243;

struct Credentials {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// What a client with these credentials got: served, refused by the server (EACCES in the reply),
// refused by the file's permissions (connect() EACCES), or something else.
enum class Outcome { Served, RefusedByServer, RefusedByFile, Other };

const char* describe(Outcome o) {
    switch (o) {
        case Outcome::Served:
            return "served";
        case Outcome::RefusedByServer:
            return "refused by the server";
        case Outcome::RefusedByFile:
            return "refused by the file's permissions";
        default:
            return "something else";
    }
}

// Asks the server at `path` from a child process with `who`'s credentials.
Outcome helloAs(const std::string& path, const Credentials& who) {
    pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.gid) != 0 ||
            ::setuid(who.uid) != 0)
            ::_exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            ::_exit(errno == EACCES ? 2 : 11);
        protocol::Writer hello;
        hello.u8(static_cast<std::uint8_t>(protocol::Op::Hello));
        auto frame = hello.frame();
        [[maybe_unused]] ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        std::uint8_t header[4];
        if (::recv(fd, header, 4, MSG_WAITALL) != 4) ::_exit(12);
        Bytes body(protocol::bodyLength(header));
        if (::recv(fd, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size()))
            ::_exit(13);
        auto reply = protocol::decodeReply(body);
        if (!reply) ::_exit(14);
        if (reply->ok()) ::_exit(0);
        ::_exit(reply->errnoValue == EACCES ? 1 : 15);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return Outcome::Other;
    switch (WEXITSTATUS(status)) {
        case 0:
            return Outcome::Served;
        case 1:
            return Outcome::RefusedByServer;
        case 2:
            return Outcome::RefusedByFile;
        default:
            return Outcome::Other;
    }
}

TEST(BusServerAccess, TheSocketIsTheOwnersAloneWhateverTheUmask) {
    // As root any group will do; another user gives its socket to its own group.
    gid_t group = ::geteuid() == 0 ? kLabGroup : ::getegid();
    struct Case {
        mode_t umask;
        std::optional<gid_t> group;
        mode_t mode;
    };
    for (const Case& c : std::vector<Case>{{0000, std::nullopt, 0600},
                                           {0022, std::nullopt, 0600},
                                           {0277, std::nullopt, 0600},
                                           {0000, group, 0660},
                                           {0077, group, 0660}}) {
        std::string path = tempSocketPath();
        FakeBus bus;
        mode_t before = ::umask(c.umask);
        {
            BusServer server(bus, path, BusServer::Limits{}, BusServer::Access{c.group});
            ::umask(before);
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, c.mode)
                << "umask " << std::oct << c.umask << (c.group ? " with a group" : "");
            if (c.group) {
                EXPECT_EQ(st.st_gid, *c.group);
            }
        }
        ::umask(before);
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST(BusServerAccess, OnlyTheOwnerRootAndTheChosenGroupAreServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a client's user needs root";
    struct Case {
        const char* who;
        std::optional<gid_t> group;  // the server's --group
        Credentials client;
        Outcome outcome;
    };
    std::vector<Case> cases{
        {"the owner (root)", std::nullopt, {0, 0, {}}, Outcome::Served},
        {"another user", std::nullopt, {kNobody, kNogroup, {}}, Outcome::RefusedByServer},
        {"another user, no group chosen",
         std::nullopt,
         {kNobody, kNogroup, {kLabGroup}},
         Outcome::RefusedByServer},
        {"a member of the group", kLabGroup, {kNobody, kNogroup, {kLabGroup}}, Outcome::Served},
        {"the group as primary group", kLabGroup, {kNobody, kLabGroup, {}}, Outcome::Served},
        {"a member of another group",
         kLabGroup,
         {kNobody, kNogroup, {kOtherGroup}},
         Outcome::RefusedByServer},
    };
    for (const Case& c : cases) {
        std::string path = tempSocketPath();
        Serving serving(path, {}, BusServer::Access{c.group});
        // Wide open, as a umask of 000 once left it: the server's own check must refuse.
        ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
        Outcome got = helloAs(path, c.client);
        EXPECT_EQ(got, c.outcome) << c.who << ": " << describe(got);
        EXPECT_EQ(serving.server.refusedCount(), c.outcome == Outcome::Served ? 0u : 1u) << c.who;
        EXPECT_TRUE(serving.bus.seen().empty());
    }

    // With the permissions the server set, another user is refused by the file already.
    std::string path = tempSocketPath();
    Serving serving(path);
    EXPECT_EQ(helloAs(path, {kNobody, kNogroup, {}}), Outcome::RefusedByFile);
    EXPECT_EQ(helloAs(path, {0, 0, {}}), Outcome::Served);
}

// A child with `who`'s credentials holds `count` connections open at once, each saying Hello:
// how many were served, and how many refused for being one too many (ENFILE).
std::pair<int, int> connectionsAs(const std::string& path, const Credentials& who, int count) {
    pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.gid) != 0 ||
            ::setuid(who.uid) != 0)
            ::_exit(99);
        int served = 0, refused = 0;
        std::vector<int> held;
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strcpy(a.sun_path, path.c_str());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(98);
            protocol::Writer hello;
            hello.u8(static_cast<std::uint8_t>(protocol::Op::Hello));
            auto frame = hello.frame();
            [[maybe_unused]] ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            std::uint8_t header[4];
            if (::recv(fd, header, 4, MSG_WAITALL) != 4) ::_exit(97);
            Bytes body(protocol::bodyLength(header));
            if (::recv(fd, body.data(), body.size(), MSG_WAITALL) !=
                static_cast<ssize_t>(body.size()))
                ::_exit(96);
            auto reply = protocol::decodeReply(body);
            if (reply && reply->ok()) ++served;
            if (reply && reply->errnoValue == ENFILE) ++refused;
            held.push_back(fd);
        }
        ::_exit(served * 10 + refused);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) >= 90) return {-1, -1};
    return {WEXITSTATUS(status) / 10, WEXITSTATUS(status) % 10};
}

TEST(BusServerAccess, NoMemberOfTheGroupTakesEveryPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a client's user needs root";
    std::string path = tempSocketPath();
    BusServer::Limits limits;
    limits.maxClients = 16;  // room for all three children, even before the first ones are reaped
    limits.maxClientsPerGroupMember = 3;
    Serving serving(path, limits, BusServer::Access{kLabGroup});
    const Credentials member{kNobody, kNogroup, {kLabGroup}};
    EXPECT_EQ(connectionsAs(path, member, 5), std::make_pair(3, 2));
    // Another member, and the owner, still find room; the owner is not held to the member's
    // share.
    EXPECT_EQ(connectionsAs(path, {kNobody - 1, kNogroup, {kLabGroup}}, 3), std::make_pair(3, 0));
    EXPECT_EQ(connectionsAs(path, {0, 0, {}}, 5), std::make_pair(5, 0));
}

TEST(BusServerAccess, RootIsServedByAnotherUsersServer) {
    if (::geteuid() != 0) GTEST_SKIP() << "running the server as another user needs root";
    // The server runs in a child as nobody, in a folder of nobody's.
    std::string folder = tempSocketPath();
    ASSERT_TRUE(fs::create_directory(folder));
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNogroup), 0);
    std::string path = folder + "/bus.sock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t server = ::fork();
    if (server == 0) {
        ::alarm(30);
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)
            ::_exit(10);
        FakeBus bus;
        BusServer served(bus, path);
        ::chmod(path.c_str(), 0777);  // so that only the server's check decides
        [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
        served.run();  // until the alarm or SIGKILL
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the server as nobody did not start";
    ::close(ready[0]);
    EXPECT_EQ(helloAs(path, {0, 0, {}}), Outcome::Served) << "root";
    EXPECT_EQ(helloAs(path, {kNobody, kNogroup, {}}), Outcome::Served) << "the owner";
    EXPECT_EQ(helloAs(path, {kNobody - 1, kNogroup, {}}), Outcome::RefusedByServer)
        << "a third user";
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    fs::remove_all(folder);
}

TEST(BusServerAccess, AFloodOfRefusedPeersCostsTheOwnerNoPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "peers of another user need root";
    std::string path = tempSocketPath();
    Serving s(path);
    // Made wide open by hand: the file lets everyone connect, the server refuses all but its owner.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // Four processes of another user connect, and are refused, as fast as they can.
    std::vector<pid_t> flooders;
    for (int i = 0; i < 4; ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            ::alarm(30);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)
                ::_exit(10);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strcpy(a.sun_path, path.c_str());
            for (const auto end = std::chrono::steady_clock::now() + 6s;
                 std::chrono::steady_clock::now() < end;) {
                int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                [[maybe_unused]] int connected =
                    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
                ::close(fd);
            }
            ::_exit(0);
        }
        flooders.push_back(child);
    }
    for (int i = 0; i < 100 && s.server.refusedCount() < 1000; ++i)
        std::this_thread::sleep_for(20ms);
    // The owner, as kalo run asks: each time served, at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto probe = kalo::busserver::probeServer(path, kalo::busserver::Probe::askServer, 3s);
        EXPECT_EQ(probe.state, kalo::busserver::ProbeResult::State::Serving)
            << "attempt " << attempt << ": " << probe.detail;
    }
    EXPECT_GT(s.server.refusedCount(), 1000u) << "no flood";
    for (pid_t child : flooders) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

}  // namespace
