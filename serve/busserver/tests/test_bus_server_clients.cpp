// Many clients at once: idle ones hold up no one, a client past a limit is refused at once, a
// stalled one is dropped, the clients with a request waiting take turns, and neither garbage
// nor a second client ever breaks into a transaction.

#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "kalo_busserver/BusServer.h"
#include "kalo_busserver/Probe.h"
#include "protocol/Protocol.h"

namespace {

using namespace kalo::busserver::testing;
using namespace std::chrono_literals;
using kalo::busserver::BusServer;
using Clock = std::chrono::steady_clock;

// A client socket whose connect() and reads give up after `limit`, so that a server that leaves
// it waiting fails the test rather than hanging it; -1 when connect() gave up.
int connectWithin(const std::string& path, std::chrono::seconds limit) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval t{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One reply read whole, or nothing when the connection ended or the read timed out first.
// The reply, after any notices (which a client gets once its Hello asked for them).
std::optional<protocol::Reply> readReply(int fd) {
    for (;;) {
        std::uint8_t header[4];
        if (::recv(fd, header, 4, MSG_WAITALL) != 4) return std::nullopt;
        Bytes body(protocol::bodyLength(header));
        if (!body.empty() &&
            ::recv(fd, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size()))
            return std::nullopt;
        auto reply = protocol::decodeReply(body);
        if (!reply || !protocol::noticeMilliseconds(*reply)) return reply;
    }
}

std::optional<protocol::Reply> hello(int fd) {
    protocol::Writer w;
    w.u8(static_cast<std::uint8_t>(protocol::Op::Hello));
    auto frame = w.frame();
    [[maybe_unused]] ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    return readReply(fd);
}

// Whether the server took this client: its answer to a request that changes nothing.
bool served(int fd) {
    auto reply = fd >= 0 ? hello(fd) : std::nullopt;
    return reply && reply->ok();
}

// True when the server closed `fd` (end of file, or a reset) within a few seconds.
bool closedByServer(int fd) {
    pollfd p{fd, POLLIN, 0};
    auto deadline = Clock::now() + 5s;
    std::uint8_t buffer[65536];
    while (Clock::now() < deadline) {
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
}

template <class Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
    auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

protocol::Writer readByteData() {
    return smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA);
}

TEST(BusServerClients, IdleConnectionsHoldUpNoOne) {
    std::string path = tempSocketPath();
    Serving s(path);
    s.bus.respondWith([](std::span<kalo::I2cMessage> m) { m.back().data[0] = 0x5A; });
    // Many more than a pool of threads or a fixed table would hold, none sending anything.
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        int fd = connectWithin(path, 5s);
        ASSERT_GE(fd, 0) << "connection " << i << " was left waiting";
        idle.push_back(fd);
    }
    int client = connectWithin(path, 5s);
    ASSERT_GE(client, 0);
    auto frame = readByteData().frame();
    ASSERT_EQ(::send(client, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    auto reply = readReply(client);
    ASSERT_TRUE(reply) << "the client after 300 idle ones got no reply";
    EXPECT_TRUE(reply->ok()) << reply->description;
    EXPECT_TRUE(within(2000ms, [&] { return s.server.clientCount() == 301; }))
        << s.server.clientCount();
    for (int fd : idle) ::close(fd);
    ::close(client);
    EXPECT_TRUE(within(2000ms, [&] { return s.server.clientCount() == 0; }));
}

TEST(BusServerClients, AClientPastTheClientLimitIsRefusedAtOnce) {
    std::string path = tempSocketPath();
    Serving s(path, BusServer::Limits{2, 10000ms});
    int a = connectWithin(path, 5s), b = connectWithin(path, 5s);
    ASSERT_TRUE(served(a));
    ASSERT_TRUE(served(b));
    int c = connectWithin(path, 5s);
    ASSERT_GE(c, 0);
    auto refusal = hello(c);
    ASSERT_TRUE(refusal) << "the third client was left waiting";
    EXPECT_EQ(refusal->errnoValue, ENFILE) << refusal->description;
    EXPECT_NE(refusal->description.find("(2)"), std::string::npos) << refusal->description;
    EXPECT_TRUE(closedByServer(c));
    EXPECT_EQ(s.server.refusedCount(), 1u);
    // As kalo run asks: no room now, which is no refusal of this user.
    auto probe = kalo::busserver::probeServer(path, kalo::busserver::Probe::askServer, 5s);
    EXPECT_EQ(probe.state, kalo::busserver::ProbeResult::State::Full) << probe.detail;
    // Room again once one has gone.
    ::close(a);
    ASSERT_TRUE(within(2000ms, [&] { return s.server.clientCount() == 1; }));
    int d = connectWithin(path, 5s);
    EXPECT_TRUE(served(d));
    for (int fd : {b, c, d}) ::close(fd);
}

TEST(BusServerClients, AClientPastTheFileDescriptorLimitIsRefusedAtOnce) {
    // The server in a child whose descriptors run out after a dozen clients.
    std::string path = tempSocketPath();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t server = ::fork();
    if (server == 0) {
        ::alarm(60);
        ::close(ready[0]);
        rlimit few{24, 24};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(10);
        FakeBus bus;
        bus.respondWith([](std::span<kalo::I2cMessage> m) { m.back().data[0] = 0x33; });
        BusServer served(bus, path);
        [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
        served.run();  // until SIGKILL
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the server did not start";
    ::close(ready[0]);

    std::vector<int> taken, refused;
    int unanswered = 0;
    for (int i = 0; i < 40; ++i) {
        int fd = connectWithin(path, 5s);
        auto reply = fd >= 0 ? hello(fd) : std::nullopt;
        if (!reply) {
            ++unanswered;
        } else if (reply->ok()) {
            taken.push_back(fd);
        } else {
            EXPECT_EQ(reply->errnoValue, ENFILE) << reply->description;
            refused.push_back(fd);
        }
    }
    EXPECT_EQ(unanswered, 0) << "clients left waiting past the limit";
    EXPECT_GE(taken.size(), 5u);
    EXPECT_GE(refused.size(), 10u);
    // Those it took are still served, and one that ends makes room for another.
    ASSERT_FALSE(taken.empty());
    // (A request that needs no bus: a sanitizer's runtime may itself want a descriptor.)
    EXPECT_TRUE(ask(taken.front(), setOption(I2C_SLAVE, 0x48)).ok());
    ::close(taken.back());
    taken.pop_back();
    bool again = within(3000ms, [&] {
        int fd = connectWithin(path, 5s);
        bool ok = served(fd);
        if (fd >= 0) (ok ? taken : refused).push_back(fd);
        return ok;
    });
    EXPECT_TRUE(again) << "no room after a client ended";
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    for (int fd : taken) ::close(fd);
    for (int fd : refused) ::close(fd);
    ::unlink(path.c_str());
}

TEST(BusServerClients, AStalledOrGarbledClientIsDroppedAndTheOthersServed) {
    std::string path = tempSocketPath();
    Serving s(path, BusServer::Limits{0, 300ms});
    s.bus.respondWith([](std::span<kalo::I2cMessage> m) {
        for (auto& message : m)
            if (message.isRead()) std::fill(message.data.begin(), message.data.end(), 0x22);
    });
    auto frame = readByteData().frame();
    // The most a reply can carry, far more than the socket's buffers, so that a client that
    // does not read it leaves it half sent.
    protocol::Writer big;
    big.u8(static_cast<std::uint8_t>(protocol::Op::Transfer)).u8(42);
    for (int i = 0; i < 42; ++i) big.u16(0x50).u16(I2C_M_RD).u16(8192);
    auto bigFrame = big.frame();

    struct Case {
        const char* what;
        std::function<void(int)> misbehave;
    };
    std::vector<Case> cases{
        {"half a request", [&](int fd) { ::send(fd, frame.data(), 3, MSG_NOSIGNAL); }},
        {"a request a byte at a time, slower than the limit",
         [&](int fd) {
             for (std::size_t i = 0; i + 1 < frame.size() && i < 12; ++i) {
                 ::send(fd, &frame[i], 1, MSG_NOSIGNAL);
                 std::this_thread::sleep_for(50ms);
             }
         }},
        {"a reply left unread",
         [&](int fd) { ::send(fd, bigFrame.data(), bigFrame.size(), MSG_NOSIGNAL); }},
        {"a header announcing more than any request",
         [&](int fd) {
             std::uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
             ::send(fd, huge, 4, MSG_NOSIGNAL);
         }},
    };
    int good = connectWithin(path, 5s);
    for (const Case& c : cases) {
        int bad = connectWithin(path, 5s);
        ASSERT_GE(bad, 0);
        ASSERT_TRUE(within(5000ms, [&] { return s.server.clientCount() == 2; }));
        c.misbehave(bad);
        EXPECT_TRUE(within(5000ms, [&] { return s.server.clientCount() == 1; }))
            << c.what << ": not dropped";
        EXPECT_TRUE(closedByServer(bad)) << c.what;
        auto reply = ask(good, readByteData());
        EXPECT_TRUE(reply.ok()) << c.what << ": " << reply.description;
        ::close(bad);
    }
    ::close(good);
}

TEST(BusServerClients, ReadyClientsTakeTurns) {
    std::string path = tempSocketPath();
    Serving s(path);
    // Each transaction takes some bus time, as on a real bridge.
    s.bus.respondWith([](std::span<kalo::I2cMessage> m) {
        std::this_thread::sleep_for(500us);
        m.back().data[0] = 0x44;
    });
    constexpr int kClients = 16;
    std::vector<int> counts(kClients, 0);
    std::atomic<int> connected{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            int fd = connectWithin(path, 10s);
            ++connected;
            while (!go) std::this_thread::sleep_for(1ms);
            auto frame = readByteData().frame();
            while (fd >= 0 && !stop) {
                if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) break;
                if (!readReply(fd)) break;
                ++counts[static_cast<std::size_t>(i)];
            }
            if (fd >= 0) ::close(fd);
        });
    while (connected < kClients) std::this_thread::sleep_for(1ms);
    go = true;
    std::this_thread::sleep_for(1500ms);
    stop = true;
    for (auto& t : clients) t.join();
    auto [fewest, most] = std::minmax_element(counts.begin(), counts.end());
    ASSERT_GT(*most, 0);
    // Round by round each client gets one transaction: they end within one or two of each
    // other. The bound is loose for a loaded machine; bench/ has the figure.
    EXPECT_GE(static_cast<double>(*fewest) / *most, 0.75)
        << "fewest " << *fewest << ", most " << *most;
}

TEST(BusServerClients, MalformedFramesNeverBreakTheServer) {
    std::string path = tempSocketPath();
    Serving s(path);
    std::mt19937 random(22);
    s.bus.respondWith([&](std::span<kalo::I2cMessage> m) {
        for (auto& message : m)
            if (message.isRead()) std::fill(message.data.begin(), message.data.end(), 0x11);
    });
    int fd = connectWithin(path, 10s);
    ASSERT_GE(fd, 0);
    constexpr int kFrames = 120000, kBatch = 200;
    int answered = 0, failed = 0;
    for (int sent = 0; sent < kFrames; sent += kBatch) {
        Bytes batch;
        for (int i = 0; i < kBatch; ++i) {
            // An operation byte (some unknown), then bytes of any length and value: mostly
            // short or garbled requests, a few valid ones by chance.
            std::size_t length = random() % 4 == 0 ? 0 : random() % 48;
            Bytes body(length);
            for (auto& b : body) b = static_cast<std::uint8_t>(random());
            if (!body.empty()) body[0] = static_cast<std::uint8_t>(random() % 9);
            auto size = static_cast<std::uint32_t>(body.size());
            for (int shift = 0; shift < 32; shift += 8)
                batch.push_back(static_cast<std::uint8_t>(size >> shift));
            batch.insert(batch.end(), body.begin(), body.end());
        }
        ASSERT_EQ(::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(batch.size()));
        for (int i = 0; i < kBatch; ++i) {
            auto reply = readReply(fd);
            ASSERT_TRUE(reply) << "no reply to frame " << sent + i;
            ++answered;
            if (!reply->ok()) ++failed;
        }
    }
    EXPECT_EQ(answered, kFrames);
    EXPECT_GT(failed, kFrames / 2);
    EXPECT_EQ(s.server.requestCount(), static_cast<std::uint64_t>(kFrames));
    // Still serving: a good request on a new connection and on the old one.
    EXPECT_TRUE(ask(fd, setOption(I2C_SLAVE, 0x48)).ok());
    int other = connectWithin(path, 5s);
    EXPECT_TRUE(ask(other, setOption(I2C_SLAVE, 0x48)).ok());
    ::close(fd);
    ::close(other);
}

TEST(BusServerClients, TwoClientsTransactionsNeverInterleave) {
    std::string path = tempSocketPath();
    Serving s(path);
    // Each read gets the bytes the write before it in the same transaction carried.
    s.bus.respondWith([](std::span<kalo::I2cMessage> m) {
        for (std::size_t i = 1; i < m.size(); ++i)
            if (m[i].isRead() && !m[i - 1].isRead())
                std::copy_n(m[i - 1].data.begin(), std::min(m[i - 1].data.size(), m[i].data.size()),
                            m[i].data.begin());
    });
    constexpr int kTransactions = 2000;
    std::atomic<int> wrong{0};
    auto client = [&](std::uint16_t address) {
        int fd = connectWithin(path, 10s);
        for (int i = 0; i < kTransactions; ++i) {
            auto tag = static_cast<std::uint8_t>(address);
            protocol::Writer w;
            w.u8(static_cast<std::uint8_t>(protocol::Op::Transfer)).u8(2);
            w.u16(address).u16(0).u16(3).u16(address).u16(I2C_M_RD).u16(3);
            w.u8(tag).u16(static_cast<std::uint16_t>(i));
            auto reply = ask(fd, w);
            Bytes expected{3, 0, tag, static_cast<std::uint8_t>(i),
                           static_cast<std::uint8_t>(i >> 8)};
            if (!reply.ok() || reply.payload != expected) ++wrong;
        }
        ::close(fd);
    };
    std::thread first(client, 0x10), second(client, 0x20);
    first.join();
    second.join();
    EXPECT_EQ(wrong, 0) << "replies that were not the client's own";
    auto seen = s.bus.seen();
    ASSERT_EQ(seen.size(), 2u * kTransactions);
    int mixed = 0;
    std::vector<int> next(2, 0);
    int outOfOrder = 0;
    for (const auto& t : seen) {
        if (t.size() != 2 || t[0].address != t[1].address || t[0].written.size() != 3) {
            ++mixed;
            continue;
        }
        int who = t[0].address == 0x10 ? 0 : 1;
        int number = t[0].written[1] | (t[0].written[2] << 8);
        if (number != next[static_cast<std::size_t>(who)]++) ++outOfOrder;
    }
    EXPECT_EQ(mixed, 0) << "transactions with another client's messages in them";
    EXPECT_EQ(outOfOrder, 0);
}

}  // namespace
