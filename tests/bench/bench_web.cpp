// The web panel's server: one request on a kept-alive connection beside one on a new connection,
// for the server in front of the panel and, as the figure it replaced, cpp-httplib 0.11, which
// sends an answer's head and body in two writes: on a kept-alive connection the body then waits
// for the client's delayed acknowledgement of the head (Nagle's algorithm), about 40 ms.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "Measure.h"
#include "kalo_http/HttpServer.h"

namespace kalo::bench {
namespace {

#define KALO_BENCH(function, name) BENCHMARK(function)->Name(name)->UseRealTime()

// About what the panel's /api/state answers.
const std::string kBody(2048, 'x');

// A client as small as HTTP allows: one write per request, the answer read to its length.
class RawClient {
  public:
    explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the server");
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void get(const std::string& request) {
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            throw std::runtime_error("cannot send the request");
        std::string answer;
        std::size_t headEnd = std::string::npos, length = 0;
        char buffer[8192];
        while (headEnd == std::string::npos || answer.size() < headEnd + 4 + length) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) throw std::runtime_error("the server closed the connection");
            answer.append(buffer, static_cast<std::size_t>(n));
            if (headEnd == std::string::npos &&
                (headEnd = answer.find("\r\n\r\n")) != std::string::npos) {
                const std::size_t at = answer.find("Content-Length: ");
                if (at == std::string::npos || at > headEnd)
                    throw std::runtime_error("an answer without its length");
                length = std::stoul(answer.substr(at + 16));
            }
        }
    }

  private:
    int fd_;
};

std::string request(int port) {
    return "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAccept: */*\r\n\r\n";
}

int kaloServerPort() {
    static std::unique_ptr<http::Server> server = [] {
        auto s = std::make_unique<http::Server>(http::ServerOptions{});
        s->mount("/", [](const http::Request&, http::Response& r) {
            r.set(200, kBody, "application/json");
        });
        s->start();
        return s;
    }();
    return server->port();
}

int httplibServerPort() {
    static httplib::Server server;
    static int port = [] {
        server.Get("/api/state", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(kBody, "application/json");
        });
        // As the panel had it, but without an end to a connection's requests.
        server.set_keep_alive_max_count(1 << 30);
        server.set_keep_alive_timeout(10);
        const int p = server.bind_to_any_port("127.0.0.1");
        std::thread([] { server.listen_after_bind(); }).detach();
        return p;
    }();
    return port;
}

template <int (*Port)()>
void keptAlive(benchmark::State& state) {
    const int port = Port();
    RawClient client(port);
    const std::string text = request(port);
    measure(state, [&] { client.get(text); });
}

template <int (*Port)()>
void newConnection(benchmark::State& state) {
    const int port = Port();
    const std::string text = request(port);
    measure(state, [&] {
        RawClient client(port);
        client.get(text);
    });
}

KALO_BENCH(keptAlive<kaloServerPort>, "web/kalo/kept-alive request");
KALO_BENCH(newConnection<kaloServerPort>, "web/kalo/request on a new connection");
KALO_BENCH(keptAlive<httplibServerPort>, "web/httplib/kept-alive request");
KALO_BENCH(newConnection<httplibServerPort>, "web/httplib/request on a new connection");

}  // namespace
}  // namespace kalo::bench
