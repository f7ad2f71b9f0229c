// The bus server against a fake bus, in this process: the requests as the bus sees them, the
// replies and errno values as the client sees them, and the server's care of its socket file and
// of clients that misbehave.

#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "RequestHandler.h"
#include "ServerTestSupport.h"
#include "kalo/Bridge.h"
#include "kalo/Error.h"
#include "kalo/SMBus.h"
#include "kalo_busserver/BusServer.h"
#include "protocol/Protocol.h"

namespace {

using namespace kalo::busserver::testing;

class BusServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = tempSocketPath();
        server = std::make_unique<kalo::busserver::BusServer>(bus, path);
        serving = std::thread([this] { server->run(); });
    }
    void TearDown() override {
        server->stop();
        serving.join();
        server.reset();
        EXPECT_FALSE(std::filesystem::exists(path)) << "the socket file is removed";
    }

    FakeBus bus;
    std::string path;
    std::unique_ptr<kalo::busserver::BusServer> server;
    std::thread serving;
};

TEST_F(BusServerTest, TransferCarriesMessagesAndReturnsTheBytesRead) {
    bus.respondWith([](std::span<kalo::I2cMessage> m) {
        for (std::size_t i = 0; i < m[1].data.size(); ++i)
            m[1].data[i] = static_cast<std::uint8_t>(0xA0 + i);
    });
    int fd = connectTo(path);
    ASSERT_GE(fd, 0);
    protocol::Writer w;
    w.u8(static_cast<std::uint8_t>(protocol::Op::Transfer)).u8(2);
    w.u16(0x50).u16(0).u16(2).u16(0x50).u16(I2C_M_RD).u16(3);
    w.u8(0x00).u8(0x07);
    auto reply = ask(fd, w);
    ASSERT_TRUE(reply.ok()) << reply.description;
    EXPECT_EQ(reply.payload, (Bytes{3, 0, 0xA0, 0xA1, 0xA2}));
    ASSERT_EQ(bus.seen().size(), 1u);
    EXPECT_EQ(bus.seen()[0], (std::vector<SeenMessage>{{0x50, 0, {0x00, 0x07}, 0, 0},
                                                       {0x50, I2C_M_RD, {}, 3, 0}}));
    ::close(fd);
}

// A Bridge opened on the server's socket (as a program opens an ssh -L forward of one) is the
// server's bus: its transactions reach the bus, the bus's errors come back with their numbers,
// and what needs the bridge itself is refused. A socket file nobody listens on is a bridge that
// cannot be opened.
TEST_F(BusServerTest, ABridgeOpenedOnTheSocketIsTheServersBus) {
    bus.respondWith([](std::span<kalo::I2cMessage> m) {
        if (m[0].address == 0x11)
            throw kalo::Error(kalo::TRANSFER_ADDRESS_NACK, "FakeBus", "nothing at 0x11");
        for (auto& message : m)
            if (message.isRead()) std::fill(message.data.begin(), message.data.end(), 0x5A);
    });
    kalo::Bridge bridge(path);
    EXPECT_EQ(bridge.devicePath(), path);
    std::uint8_t reg = 0x07, got[2] = {};
    std::array messages{kalo::I2cMessage::write(0x50, {&reg, 1}),
                        kalo::I2cMessage::read(0x50, got)};
    bridge.transfer(messages);
    EXPECT_EQ(got[0], 0x5A);
    EXPECT_EQ(got[1], 0x5A);
    ASSERT_EQ(bus.seen().size(), 1u);
    EXPECT_EQ(bus.seen()[0],
              (std::vector<SeenMessage>{{0x50, 0, {0x07}, 0, 0}, {0x50, I2C_M_RD, {}, 2, 0}}));
    std::array absent{kalo::I2cMessage::read(0x11, got)};
    try {
        bridge.transfer(absent);
        ADD_FAILURE() << "a NACK is an error";
    } catch (const kalo::Error& e) {
        EXPECT_EQ(e.number(), kalo::TRANSFER_ADDRESS_NACK) << e.what();
    }
    try {
        bridge.start();
        ADD_FAILURE() << "a primitive through a server";
    } catch (const kalo::Error& e) {
        EXPECT_EQ(e.number(), kalo::SERIAL_PORT_IN_USE);
        EXPECT_NE(e.description().find(path + " is a bus server's socket"), std::string::npos)
            << e.description();
    }

    std::string stale = tempSocketPath();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the file stays, with nobody behind it
    try {
        kalo::Bridge nobody(stale);
        ADD_FAILURE() << "a bridge on a socket nobody listens on";
    } catch (const kalo::Error& e) {
        EXPECT_EQ(e.number(), kalo::SERIAL_CANNOT_OPEN);
        EXPECT_NE(e.description().find("No bus server answers on " + stale), std::string::npos)
            << e.description();
    }
    std::filesystem::remove(stale);
}

TEST_F(BusServerTest, RequestsOutsideI2cDevRulesAreRefusedBeforeTheBus) {
    int fd = connectTo(path);
    struct Case {
        const char* what;
        protocol::Writer request;
        int errnoValue;
    };
    auto transfer = [](std::uint8_t count, std::uint16_t flags, std::uint16_t length,
                       std::uint16_t address = 0x50) {
        protocol::Writer w;
        w.u8(static_cast<std::uint8_t>(protocol::Op::Transfer)).u8(count);
        for (int i = 0; i < count; ++i) w.u16(address).u16(flags).u16(length);
        return w;
    };
    std::vector<Case> cases{
        {"no messages", transfer(0, I2C_M_RD, 1), EINVAL},
        {"43 messages", transfer(43, I2C_M_RD, 1), EINVAL},
        {"8193 bytes", transfer(1, I2C_M_RD, 8193), EINVAL},
        {"10-bit message", transfer(1, I2C_M_RD | I2C_M_TEN, 1), EOPNOTSUPP},
        {"mangling", transfer(1, I2C_M_RD | I2C_M_REV_DIR_ADDR, 1), EOPNOTSUPP},
        {"address 0x80", transfer(1, I2C_M_RD, 1, 0x80), EINVAL},
        {"write bytes missing", transfer(1, 0, 4), EINVAL},
        {"address 0x80 without 10-bit", setOption(I2C_SLAVE, 0x80), EINVAL},
        {"unknown option", setOption(0x0799, 1), ENOTTY},
        {"retries above INT_MAX", setOption(I2C_RETRIES, 1ull << 40), EINVAL},
        {"SMBus size 9", smbus(I2C_SMBUS_READ, 0, 9), EINVAL},
        {"SMBus direction 2", smbus(2, 0, I2C_SMBUS_BYTE), EINVAL},
        {"SMBus block of 33", smbus(I2C_SMBUS_WRITE, 0, I2C_SMBUS_BLOCK_DATA, {33}), EINVAL},
        {"I2C block of 33", smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_I2C_BLOCK_DATA, {33}), EINVAL},
    };
    for (auto& c : cases) {
        auto reply = ask(fd, c.request);
        EXPECT_FALSE(reply.ok()) << c.what;
        EXPECT_EQ(reply.errnoValue, c.errnoValue) << c.what << ": " << reply.description;
    }
    EXPECT_TRUE(bus.seen().empty());
    ::close(fd);
}

TEST_F(BusServerTest, BusErrorsBecomeTheKernelsErrnoValues) {
    std::atomic<std::int32_t> thrown{0};
    bus.respondWith([&](std::span<kalo::I2cMessage>) {
        throw kalo::Error(thrown.load(), "Bridge: transfer", "it failed");
    });
    int fd = connectTo(path);
    for (auto [number, errnoValue] :
         std::vector<std::pair<std::int32_t, int>>{{kalo::TRANSFER_ADDRESS_NACK, ENXIO},
                                                   {kalo::TRANSFER_DATA_NACK, EIO},
                                                   {kalo::TRANSFER_BAD_BLOCK_LENGTH, EPROTO},
                                                   {kalo::SERIAL_COMMUNICATION_TIMEOUT, ETIMEDOUT},
                                                   {kalo::SERIAL_DEVICE_DISCONNECTED, ENODEV},
                                                   {kalo::START_CONDITION_FAILED, EIO}}) {
        thrown = number;
        auto reply = ask(fd, smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA));
        EXPECT_EQ(reply.errorNumber, number);
        EXPECT_EQ(reply.errnoValue, errnoValue) << reply.description;
        EXPECT_NE(reply.description.find("it failed"), std::string::npos);
    }
    ::close(fd);
}

TEST_F(BusServerTest, SettingsBelongToTheConnectionAndCloneCopiesThem) {
    bus.respondWith([](std::span<kalo::I2cMessage> m) { m.back().data[0] = 0x42; });
    int a = connectTo(path), b = connectTo(path);
    EXPECT_TRUE(ask(a, setOption(I2C_SLAVE, 0x48)).ok());
    EXPECT_TRUE(ask(b, setOption(I2C_SLAVE_FORCE, 0x20)).ok());
    ask(a, smbus(I2C_SMBUS_READ, 1, I2C_SMBUS_BYTE_DATA));
    ask(b, smbus(I2C_SMBUS_READ, 1, I2C_SMBUS_BYTE_DATA));
    ASSERT_EQ(bus.seen().size(), 2u);
    EXPECT_EQ(bus.seen()[0][0].address, 0x48);
    EXPECT_EQ(bus.seen()[1][0].address, 0x20);

    // A client bound to a name of its own, as the preload library binds: a clone takes its
    // settings.
    int named = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sa_family_t family = AF_UNIX;
    ASSERT_EQ(::bind(named, reinterpret_cast<sockaddr*>(&family), sizeof family), 0);
    sockaddr_un a2{};
    a2.sun_family = AF_UNIX;
    std::strcpy(a2.sun_path, path.c_str());
    ASSERT_EQ(::connect(named, reinterpret_cast<sockaddr*>(&a2), sizeof a2), 0);
    EXPECT_TRUE(ask(named, setOption(I2C_SLAVE, 0x38)).ok());
    sockaddr_un self{};
    socklen_t length = sizeof self;
    ::getsockname(named, reinterpret_cast<sockaddr*>(&self), &length);
    protocol::Writer clone;
    clone.u8(static_cast<std::uint8_t>(protocol::Op::Clone))
        .bytes({reinterpret_cast<std::uint8_t*>(self.sun_path),
                length - offsetof(sockaddr_un, sun_path)});
    EXPECT_TRUE(ask(a, clone).ok());
    ask(a, smbus(I2C_SMBUS_READ, 1, I2C_SMBUS_BYTE_DATA));
    EXPECT_EQ(bus.seen().back()[0].address, 0x38);
    protocol::Writer unknown;
    unknown.u8(static_cast<std::uint8_t>(protocol::Op::Clone)).u8(0).u8('x');
    EXPECT_EQ(ask(a, unknown).errnoValue, ENOENT);
    ::close(a);
    ::close(b);
    ::close(named);
}

TEST_F(BusServerTest, AClientThatDiesOrSendsGarbageLeavesTheOthersServed) {
    bus.respondWith([](std::span<kalo::I2cMessage> m) { m.back().data[0] = 0x11; });
    int good = connectTo(path);
    // Half a request, then gone.
    int half = connectTo(path);
    protocol::Writer w = smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA);
    auto frame = w.frame();
    ::send(half, frame.data(), frame.size() / 2, MSG_NOSIGNAL);
    // A header announcing more than any request may be.
    int garbage = connectTo(path);
    std::uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    ::send(garbage, huge, 4, MSG_NOSIGNAL);
    // A request whose reply nobody reads.
    int gone = connectTo(path);
    ::send(gone, frame.data(), frame.size(), MSG_NOSIGNAL);
    ::close(gone);
    ::close(half);

    auto reply = ask(good, smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA));
    EXPECT_TRUE(reply.ok());
    EXPECT_EQ(reply.payload.at(0), 0x11);
    // The garbled client was dropped: it reads end of file.
    std::uint8_t byte;
    EXPECT_EQ(::recv(garbage, &byte, 1, 0), 0);
    ::close(garbage);
    ::close(good);
}

TEST(BusServerSocket, AStaleSocketIsReplacedALiveOneAndOtherFilesRefused) {
    FakeBus bus;
    std::string path = tempSocketPath();
    {
        // A stale socket file: bound, then its owner went without removing it.
        int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(stale);
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    {
        kalo::busserver::BusServer server(bus, path);
        try {
            kalo::busserver::BusServer second(bus, path);
            ADD_FAILURE() << "a second server on a live socket";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("already listening"), std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(std::filesystem::exists(path)) << "the live server's socket stays";
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fclose(f);
        EXPECT_THROW(kalo::busserver::BusServer(bus, path), std::runtime_error);
        EXPECT_TRUE(std::filesystem::exists(path)) << "a file that is not a socket is left alone";
        std::filesystem::remove(path);
    }
    {
        // A listener that takes no connection, its queue full: the probe is told at once that
        // something listens, rather than waiting in connect() for ever. In a child, which the
        // alarm ends if it waits.
        int busy = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(busy, 0), 0);
        std::vector<int> queued;
        for (int i = 0; i < 16; ++i) {
            int q = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(q, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(q);
                break;
            }
            queued.push_back(q);
        }
        pid_t child = ::fork();
        if (child == 0) {
            ::alarm(10);
            try {
                kalo::busserver::BusServer second(bus, path);
                ::_exit(1);
            } catch (const std::runtime_error& e) {
                ::_exit(std::string(e.what()).find("already listening") != std::string::npos ? 0
                                                                                             : 2);
            }
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the probe of a busy socket: status " << status;
        EXPECT_TRUE(std::filesystem::exists(path)) << "the busy listener's socket stays";
        for (int q : queued) ::close(q);
        ::close(busy);
        std::filesystem::remove(path);
    }
    EXPECT_THROW(kalo::busserver::BusServer(bus, std::string(200, 'x')), std::runtime_error);
}

// ---- SMBus requests ---------------------------------------------------------------------------
// The transfers themselves are kalo::SMBus::xfer's (its table of message shapes is in the
// library's tests); the server hands them over with the connection's address and PEC, and
// rewrites i2c-dev's old I2C block size first.

TEST_F(BusServerTest, SmbusRequestsRunWithTheConnectionsAddressAndPec) {
    bus.respondWith([](std::span<kalo::I2cMessage> m) {
        auto& last = m.back();
        if (!last.isRead()) return;
        for (std::size_t i = 0; i < last.data.size(); ++i)
            last.data[i] = static_cast<std::uint8_t>(0x70 + i);
    });
    int fd = connectTo(path);
    ASSERT_TRUE(ask(fd, setOption(I2C_SLAVE, 0x50)).ok());
    auto old = ask(fd, smbus(I2C_SMBUS_READ, 0x10, I2C_SMBUS_I2C_BLOCK_BROKEN));
    ASSERT_TRUE(old.ok()) << old.description;
    ASSERT_EQ(old.payload.size(), protocol::kSmbusDataSize);
    EXPECT_EQ(old.payload[0], 32);  // the old size reads 32 bytes
    EXPECT_EQ(old.payload[1], 0x70);
    EXPECT_EQ(old.payload[32], 0x70 + 31);

    ASSERT_TRUE(ask(fd, setOption(I2C_PEC, 1)).ok());
    auto wrongPec = ask(fd, smbus(I2C_SMBUS_READ, 0x10, I2C_SMBUS_BYTE_DATA));
    EXPECT_EQ(wrongPec.errorNumber, kalo::TRANSFER_PEC_MISMATCH);
    EXPECT_EQ(wrongPec.errnoValue, EBADMSG);

    auto seen = bus.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0],
              (std::vector<SeenMessage>{{0x50, 0, {0x10}, 0, 0}, {0x50, I2C_M_RD, {}, 32, 0}}));
    EXPECT_EQ(seen[1], (std::vector<SeenMessage>{{0x50, 0, {0x10}, 0, 0},
                                                 {0x50, I2C_M_RD, {}, 2, 0}}));  // byte and PEC
    ::close(fd);
}

// The library's client of the socket (a Bridge opened on it) against a server of the test's own
// that answers as told: the client says in its Hello that it hears notices, and waits by them,
// as long as the server says the bus works and no longer.
class NoticeServer {
  public:
    // `answer` gets each request's body and sends what it likes on the connection.
    explicit NoticeServer(std::function<void(int fd, const Bytes& body)> answer)
        : path(tempSocketPath()), answer_(std::move(answer)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~NoticeServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        std::filesystem::remove(path);
    }
    static void send(int fd, const Bytes& frame) {
        ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(frame.size()));
    }

    const std::string path;
    std::vector<Bytes> requests;  // read once the server is gone

  private:
    void serve() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        for (;;) {
            std::uint8_t header[protocol::kFrameHeaderLength];
            if (::recv(fd, header, sizeof header, MSG_WAITALL) != sizeof header) break;
            Bytes body(protocol::bodyLength(header));
            if (!body.empty() && ::recv(fd, body.data(), body.size(), MSG_WAITALL) !=
                                     static_cast<ssize_t>(body.size()))
                break;
            requests.push_back(body);
            answer_(fd, body);
        }
        ::close(fd);
    }

    std::function<void(int, const Bytes&)> answer_;
    int listener_ = -1;
    std::thread thread_;
};

TEST(ServedBridgeClient, SaysItHearsNoticesAndWaitsByThem) {
    using namespace std::chrono_literals;
    const Bytes ok = protocol::encodeReply(0, 0, "", Bytes{1, 0, 0x42});
    struct Case {
        const char* what;
        int notices;   // sent 150 ms apart before the reply, each giving 400 ms
        bool replies;  // the reply after them, or nothing more
    };
    for (const Case c : {Case{"notices for 1.5 s, then the reply", 10, true},
                         Case{"a notice, then silence", 1, false}}) {
        SCOPED_TRACE(c.what);
        NoticeServer server([&](int fd, const Bytes& body) {
            if (body.at(0) == static_cast<std::uint8_t>(protocol::Op::Hello))
                return NoticeServer::send(fd, protocol::encodeReply(0, 0, "", {}));
            for (int i = 0; i < c.notices; ++i) {
                if (i > 0) std::this_thread::sleep_for(150ms);
                NoticeServer::send(fd, protocol::encodeNotice(400, "the bus is busy"));
            }
            if (c.replies) NoticeServer::send(fd, ok);
        });
        const auto began = std::chrono::steady_clock::now();
        {
            kalo::Bridge bridge(server.path);
            std::uint8_t got[1] = {};
            std::array messages{kalo::I2cMessage::read(0x48, got)};
            if (c.replies) {
                bridge.transfer(messages);
                EXPECT_EQ(got[0], 0x42);
            } else {
                try {
                    bridge.transfer(messages);
                    ADD_FAILURE() << "a server silent past its notice's time answered";
                } catch (const kalo::Error& e) {
                    EXPECT_EQ(e.number(), kalo::SERIAL_COMMUNICATION_TIMEOUT) << e.what();
                }
                // Given up at the notice's 400 ms, not at the 30 s of a client that hears none.
                EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
            }
        }
        ASSERT_GE(server.requests.size(), 2u);
        EXPECT_EQ(server.requests[0], (Bytes{static_cast<std::uint8_t>(protocol::Op::Hello),
                                             protocol::kHelloHearsNotices}));
    }
}

}  // namespace
