// The HTTP server in front of the panel, on its own: what it answers to requests that are wrong
// in each way, handlers mounted side by side, and its limits on connections that show no trust
// and on requests that never end.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kalo_http/HttpServer.h"

namespace kalo::http {
namespace {

using Clock = std::chrono::steady_clock;

class Peer {
  public:
    explicit Peer(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        timeval wait{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool send(const std::string& text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    /// Everything until the server closes the connection (or 10 s pass).
    std::string readAll() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    /// True once the server has closed the connection; waits for nothing.
    bool closed() {
        char byte;
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    int fd() const noexcept { return fd_; }

  private:
    int fd_;
};

template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class HttpServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerOptions options;
        options.maxUntrusted = 4;
        options.requestDeadline = std::chrono::milliseconds(400);
        options.maxHeaderBytes = 4096;
        options.maxBodyBytes = 1000;
        options.headers = {{"X-Everywhere", "1"}};
        server = std::make_unique<Server>(options);
        server->mount("/", [](const Request& q, Response& r) {
            if (q.path == "/throw") throw std::runtime_error("broken handler");
            if (q.path == "/inject") r.setHeader("X-Value", "a\r\nSet-Cookie: x=1");
            if (q.path == "/stream") {
                auto left = std::make_shared<int>(3);
                r.stream = [left]() -> std::optional<std::string> {
                    if ((*left)-- == 0) return std::nullopt;
                    return std::string("piece\n");
                };
                return;
            }
            r.set(200,
                  "root " + q.method + " " + q.path + " " + q.param("q").value_or("-") + " " +
                      std::to_string(q.body.size()),
                  "text/plain");
        });
        // A second front end beside the first, with a trust of its own.
        server->mount(
            "/metrics", [](const Request&, Response& r) { r.set(200, "metrics", "text/plain"); },
            [](const Request& q) { return q.header("Authorization") == "Bearer ok"; });
        server->start();
    }
    std::string ask(const std::string& request) {
        Peer peer(server->port());
        peer.send(request);
        return peer.readAll();
    }

    std::unique_ptr<Server> server;
};

TEST_F(HttpServer, AnswersEachKindOfRequestAsHttpSays) {
    struct Case {
        const char* what;
        std::string request;
        const char* starts;    // the answer's first bytes
        const char* contains;  // and somewhere in it
    };
    const std::string close = "Connection: close\r\n\r\n";
    const Case cases[] = {
        {"a GET", "GET /a?q=x%20y+z HTTP/1.1\r\nHost: h\r\n" + close, "HTTP/1.1 200 OK\r\n",
         "root GET /a x y z 0"},
        {"the longer prefix", "GET /metrics HTTP/1.1\r\nHost: h\r\n" + close, "HTTP/1.1 200 ",
         "\r\n\r\nmetrics"},
        {"a body", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n" + close + "hello",
         "HTTP/1.1 200 ", "root POST /p - 5"},
        {"HEAD: the length, no body", "HEAD /h HTTP/1.1\r\nHost: h\r\n" + close, "HTTP/1.1 200 ",
         "Content-Length: 16\r\n"},
        {"the server's headers", "GET / HTTP/1.1\r\nHost: h\r\n" + close, "HTTP/1.1 200 ",
         "X-Everywhere: 1"},
        {"a value cannot split a header", "GET /inject HTTP/1.1\r\nHost: h\r\n" + close,
         "HTTP/1.1 200 ", "X-Value: a  Set-Cookie: x=1\r\n"},
        {"a stream, in chunks", "GET /stream HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 ",
         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n6\r\npiece\n\r\n6\r\npiece\n\r\n"
         "6\r\npiece\n\r\n0\r\n\r\n"},
        {"HEAD of a stream: no stream", "HEAD /stream HTTP/1.1\r\nHost: h\r\n" + close,
         "HTTP/1.1 200 ", "Content-Length: 0\r\n"},
        {"a failing handler", "GET /throw HTTP/1.1\r\nHost: h\r\n" + close, "HTTP/1.1 500 ",
         "broken handler"},
        {"nothing mounted", "GET * HTTP/1.1\r\nHost: h\r\n" + close, "HTTP/1.1 404 ",
         "nothing here"},
        {"a longer name is not the mount's", "GET /metricsXYZ HTTP/1.1\r\nHost: h\r\n" + close,
         "HTTP/1.1 200 ", "root GET /metricsXYZ"},
        {"below the mount", "GET /metrics/x HTTP/1.1\r\nHost: h\r\n" + close, "HTTP/1.1 200 ",
         "\r\n\r\nmetrics"},
        {"dot segments", "GET /metrics/../../etc/passwd HTTP/1.1\r\nHost: h\r\n" + close,
         "HTTP/1.1 400 ", ". or .. segment"},
        {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n" + close, "HTTP/1.1 400 ",
         "more than one Host header"},
        {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\n" + close, "HTTP/1.1 400 ", "has none"},
        {"no Host in HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 ", "root GET /"},
        {"no HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 ", "not an HTTP request"},
        {"a body too large", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1001\r\n\r\n",
         "HTTP/1.1 413 ", "larger than 1000 bytes"},
        {"headers too large",
         "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 ", "larger than 4096 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = ask(c.request);
        EXPECT_EQ(answer.rfind(c.starts, 0), 0u) << answer;
        EXPECT_NE(answer.find(c.contains), std::string::npos) << answer;
        if (std::string(c.what) == "HEAD: the length, no body") {
            EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "");
        }
    }
}

TEST_F(HttpServer, InvitesABodyThatWaitsForContinueAndRefusesOneTooLargeAtOnce) {
    Peer peer(server->port());
    peer.send(
        "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nExpect: 100-continue\r\n"
        "Connection: close\r\n\r\n");
    char buffer[64] = {};
    const ssize_t n = ::recv(peer.fd(), buffer, sizeof buffer - 1, 0);  // before any body
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
              "HTTP/1.1 100 Continue\r\n\r\n");
    peer.send("hello");
    const std::string answer = peer.readAll();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("root POST /p - 5"), std::string::npos) << answer;

    const std::string tooLarge =
        ask("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1001\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(tooLarge.rfind("HTTP/1.1 413 ", 0), 0u) << tooLarge;
}

TEST_F(HttpServer, KeepsAConnectionForTheNextRequestsInOrder) {
    Peer peer(server->port());
    // Two requests in one write, then a third that closes.
    peer.send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\n");
    peer.send("GET /3 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    const std::string answers = peer.readAll();
    const auto one = answers.find("root GET /1"), two = answers.find("root GET /2"),
               three = answers.find("root GET /3");
    ASSERT_NE(three, std::string::npos) << answers;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
}

TEST_F(HttpServer, ClosesTheOldestStrangersAndRequestsPastTheirDeadline) {
    // Strangers: connected, a request begun, never finished.
    std::vector<std::unique_ptr<Peer>> strangers;
    for (int i = 0; i < 10; ++i) {
        strangers.push_back(std::make_unique<Peer>(server->port()));
        strangers.back()->send("GET / HTTP/1.1\r\nHost: h\r\n");
    }
    EXPECT_TRUE(eventually([&] { return server->untrusted() <= 4; }, std::chrono::seconds(5)));
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(eventually([&] { return strangers[i]->closed(); }, std::chrono::seconds(5)))
            << "the " << i << "th oldest";

    // A connection that showed the trust of a mount stays, however many strangers come after.
    Peer trusted(server->port());
    trusted.send("GET /metrics HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer ok\r\n\r\n");
    EXPECT_TRUE(eventually([&] { return server->untrusted() <= 4; }, std::chrono::seconds(5)));
    for (int i = 0; i < 10; ++i) {
        strangers.push_back(std::make_unique<Peer>(server->port()));
        strangers.back()->send("GET / HTTP/1.1\r\nHost: h\r\n");
    }
    trusted.send("GET /metrics HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    const std::string answers = trusted.readAll();
    EXPECT_NE(answers.find("metrics", answers.find("metrics") + 1), std::string::npos) << answers;

    // A request that trickles on is cut off at its deadline (0.4 s here), though bytes keep coming.
    Peer slow(server->port());
    const auto began = Clock::now();
    slow.send("GET / HTTP/1.1\r\nHost: h\r\n");
    while (!slow.closed() && Clock::now() - began < std::chrono::seconds(10)) {
        slow.send("X-Slow: 1\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(slow.closed());
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
}

// A connection that asks and never reads: a small receive window, requests pipelined for a large
// answer, so that the server's socket stays in the middle of writing.
int neverReading(int port, const char* path = "/big", int pipelined = 8) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int window = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    std::string requests;
    for (int i = 0; i < pipelined; ++i)
        requests += std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n";
    ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
    return fd;
}

TEST(HttpServerUnderLoad, StrangersThatNeverReadLeaveRoomForTheOwnerAndForScrapes) {
    ServerOptions options;  // at most 32 untrusted connections
    options.maxConnections = 48;
    Server server(options);
    const std::string big(4 << 20, 'x');
    server.mount("/", [&](const Request& q, Response& r) {
        r.set(200, q.path == "/big" ? big : std::string("scraped"), "text/plain");
    });
    server.mount(
        "/owner", [](const Request&, Response& r) { r.set(200, "yours", "text/plain"); },
        [](const Request& q) { return q.header("Authorization") == "Bearer ok"; });
    server.start();

    std::vector<int> stalled;
    for (int wave = 0; wave < 2; ++wave) {
        SCOPED_TRACE("wave " + std::to_string(wave));
        for (int i = 0; i < 100; ++i) stalled.push_back(neverReading(server.port()));
        // The server has taken them all (what it still had to take when a fixed half second
        // was up, on a busy host, was counted against the owner's five seconds).
        EXPECT_TRUE(eventually([&] { return server.accepted() >= 100u * (wave + 1); },
                               std::chrono::seconds(60)))
            << server.accepted();
        EXPECT_LE(server.untrusted(), 32u);
        EXPECT_LE(server.connections(), 32u);

        const auto began = Clock::now();
        Peer owner(server.port());
        owner.send(
            "GET /owner HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer ok\r\nConnection: "
            "close\r\n\r\n");
        EXPECT_NE(owner.readAll().find("\r\n\r\nyours"), std::string::npos);
        // A scrape shows no trust; it gets in all the same.
        Peer scrape(server.port());
        scrape.send("GET /metrics HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
        EXPECT_NE(scrape.readAll().find("\r\n\r\nscraped"), std::string::npos);
        EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
    }
    for (int fd : stalled)
        if (fd >= 0) ::close(fd);
}

// A client that opens a new connection for each request, as a scraper may; counts what it got.
struct Asker {
    Asker(std::string what, std::string answered)
        : request(std::move(what)), expected(std::move(answered)) {}

    std::string request, expected;
    std::atomic<int> served{0}, refused{0};
    std::atomic<long> worstMs{0};
    std::thread thread;

    void start(const std::atomic<bool>& going, int port) {
        thread = std::thread([this, &going, port] {
            while (going) {
                const auto began = Clock::now();
                Peer peer(port);
                peer.send(request);
                const bool ok = peer.readAll().find(expected) != std::string::npos;
                ++(ok ? served : refused);
                const long ms = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began)
                        .count());
                worstMs = std::max(worstMs.load(), ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
};

// Three waves of 600 strangers that pipeline requests and never read, as a flood from another
// local user: whether their requests earn them trust (a mount open to all, as the metrics are)
// or not (the panel's token), and whether the answers they never take stall the server's writes
// or all fit in the sockets' buffers (the connection then waits for a next request), the owner
// and a scraper that connects anew for each scrape are answered all along, and no more than 32
// connections that showed no trust are ever open.
TEST(HttpServerUnderLoad, NewConnectionsAreServedThroughWavesOfSixHundredStrangersThatNeverRead) {
    constexpr int kWaves = 3, kWave = 600;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2 * kWaves * kWave + 256) GTEST_SKIP() << "too few file descriptors";

    struct Case {
        const char* what;
        bool strangersTrusted;
        const char* path;  // what each stranger asks for, eight times over
    };
    const Case cases[] = {
        {"open to all, writes stalled", true, "/big"},
        {"open to all, answers taken by the buffers", true, "/small"},
        {"a token needed, writes stalled", false, "/big"},
        {"a token needed, answers taken by the buffers", false, "/small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server server(ServerOptions{});  // 32 untrusted, 512 in all
        const std::string big(64 << 10, 'x');
        const bool strangersTrusted = c.strangersTrusted;
        server.mount(
            "/",
            [&](const Request& q, Response& r) {
                r.set(200, q.path == "/big" ? big : std::string("scraped"), "text/plain");
            },
            [strangersTrusted](const Request&) { return strangersTrusted; });
        server.mount(
            "/owner", [](const Request&, Response& r) { r.set(200, "yours", "text/plain"); },
            [](const Request& q) { return q.header("Authorization") == "Bearer ok"; });
        server.start();

        std::atomic<bool> going{true};
        Asker scraper{"GET /metrics HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
                      "\r\n\r\nscraped"};
        Asker owner{
            "GET /owner HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer ok\r\nConnection: "
            "close\r\n\r\n",
            "\r\n\r\nyours"};
        scraper.start(going, server.port());
        owner.start(going, server.port());
        std::size_t mostUntrusted = 0;
        auto watch = [&] { mostUntrusted = std::max(mostUntrusted, server.untrusted()); };

        std::vector<int> strangers;
        for (int wave = 0; wave < kWaves; ++wave) {
            for (int i = 0; i < kWave; ++i) {
                strangers.push_back(neverReading(server.port(), c.path));
                if (i % 50 == 0) watch();
            }
            const auto total = static_cast<std::uint64_t>(kWave) * (wave + 1);
            eventually(
                [&] {
                    watch();
                    return server.accepted() >= total;
                },
                std::chrono::seconds(60));
            // The answers of the last ones go out, or stall, with the scrapes going on.
            eventually(
                [&] {
                    watch();
                    return false;
                },
                std::chrono::milliseconds(500));
        }
        going = false;
        scraper.thread.join();
        owner.thread.join();
        for (int fd : strangers)
            if (fd >= 0) ::close(fd);

        EXPECT_GT(scraper.served, 0);
        EXPECT_EQ(scraper.refused, 0) << "of " << scraper.served + scraper.refused << " scrapes";
        EXPECT_GT(owner.served, 0);
        EXPECT_EQ(owner.refused, 0) << "of " << owner.served + owner.refused << " requests";
        // Generous: on a quiet host each is answered in milliseconds.
        EXPECT_LT(scraper.worstMs, 10000);
        EXPECT_LT(owner.worstMs, 10000);
        EXPECT_LE(mostUntrusted, 32u);
        server.stop();
    }
}

}  // namespace
}  // namespace kalo::http
