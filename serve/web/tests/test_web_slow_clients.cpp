// The panel under clients that never finish a request: a hundred connections that send a header
// line now and then and no token. The owner's requests are still answered at once, the oldest of
// the strangers make room for new ones, and a request that trickles on is cut off at its deadline.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "PanelFixture.h"

namespace kalo::web::testing {
namespace {

using Clock = std::chrono::steady_clock;

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// True once the server closed its side (end of file or reset); nothing is waited for.
bool closedByServer(int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

bool send(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

class SlowClients : public ::testing::Test {
  protected:
    void TearDown() override {
        trickling = false;
        if (trickler.joinable()) trickler.join();
        for (int fd : slow) ::close(fd);
    }
    // A header line to each open connection every half second, as a slow client sends them.
    void startTrickling() {
        trickler = std::thread([this] {
            while (trickling) {
                for (int fd : slow) send(fd, "X-Slow: 1\r\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
    }
    std::size_t closedCount() {
        return static_cast<std::size_t>(
            std::count_if(slow.begin(), slow.end(), [](int fd) { return closedByServer(fd); }));
    }

    PanelFixture bench;
    std::vector<int> slow;
    std::atomic<bool> trickling{true};
    std::thread trickler;
};

TEST_F(SlowClients, OwnerIsServedWhileAHundredStrangersTrickleTheirHeaders) {
    for (int i = 0; i < 100; ++i) {
        const int fd = connectTo(bench.panel().port());
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
        send(fd, "GET /api/state HTTP/1.1\r\nHost: " + bench.host() + "\r\n");
    }
    startTrickling();

    // The owner: fresh connections, each answered promptly (loosely: a loaded 2-core machine).
    for (int i = 0; i < 5; ++i) {
        httplib::Client owner("127.0.0.1", bench.panel().port());
        owner.set_read_timeout(5, 0);
        const auto began = Clock::now();
        auto r = owner.Get("/api/state", bench.withToken());
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, 200);
        EXPECT_LT(Clock::now() - began, std::chrono::seconds(3));
    }
    // Room was made for newcomers by closing the oldest strangers: at most a few dozen stay.
    EXPECT_TRUE(
        PanelFixture::eventually([&] { return closedCount() >= 60; }, std::chrono::seconds(5)))
        << closedCount() << " of 100 closed";
    // The rest are cut off at their deadline, though they never stopped sending.
    EXPECT_TRUE(PanelFixture::eventually([&] { return closedCount() == slow.size(); },
                                         std::chrono::seconds(20)))
        << closedCount() << " of 100 closed";
}

TEST_F(SlowClients, ABodyLargerThanTheLimitIsRefusedBeforeItIsRead) {
    const int fd = connectTo(bench.panel().port());
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
    ASSERT_TRUE(send(fd, "POST /api/console HTTP/1.1\r\nHost: " + bench.host() +
                             "\r\nX-Kalo-Token: " + bench.panel().token() +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(2 << 20) + "\r\n\r\n{"));
    std::string answer;
    char buffer[4096];
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    for (ssize_t n; answer.find("\r\n\r\n") == std::string::npos &&
                    (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer;
}

}  // namespace
}  // namespace kalo::web::testing
