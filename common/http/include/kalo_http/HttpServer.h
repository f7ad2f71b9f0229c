#pragma once

// A small HTTP/1.1 server for the machine's own front ends (the bench panel; any other handler
// can be mounted beside it), built to stay usable for its owner while other local programs
// misbehave:
//  - one thread reads and writes every connection without blocking (Boost.Asio and Beast's
//    parser); a client that sends slowly, or reads slowly, holds no thread;
//  - a request must arrive whole, headers and body, within an absolute deadline from its first
//    wait, however slowly it trickles;
//  - connections that have not yet shown the right to use a mount (its TrustCheck: the panel's
//    token) are capped in every state they can be in (waiting for a request, handled, writing
//    an answer their client does not take), and a new one makes room by closing one that has had
//    its turn: first one whose client does not take what was written (trusted or not, when all
//    maxConnections are used), then one served that waits for more, then the oldest with no
//    request read yet; one whose handler runs is never closed for it. Every peer is 127.0.0.1,
//    so there is no address to tell a flood from the owner, only what it did. A new connection
//    (the owner's, a scrape's) finds room, and the rest of maxConnections is for connections
//    that showed trust;
//  - a connection holds one answer at a time and reads ahead no more than one request's worth,
//    so a client that pipelines requests and never reads costs one answer;
//  - handlers run on a fixed pool of workers once the request is complete, so a worker never
//    waits on a client; streamed answers (server-sent events) each have a thread of their own;
//  - an answer goes out in one write with TCP_NODELAY: a kept-alive connection is as quick as a
//    new one (no Nagle delay against the client's delayed acknowledgement).
//
//   kalo::http::Server server({.host = "127.0.0.1"});
//   server.mount("/metrics", [](const Request&, Response& r) { r.body = "..."; });
//   server.start();

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalo::http {

class Connection;
using Fields = std::vector<std::pair<std::string, std::string>>;

/// A request as it arrived, whole.
struct Request {
    std::string method;  ///< "GET", "POST", ...
    std::string target;  ///< as sent: "/api/state?x=1"
    std::string path;    ///< the target before '?'
    Fields query;        ///< its parameters, percent-decoded
    Fields headers;      ///< as sent; names are compared without regard to case
    std::string body;

    /// The first header of that name, or "".
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    /// The first query parameter of that name.
    std::optional<std::string> param(std::string_view name) const;
};

/// The next piece of a streamed answer; nothing ends the stream. It may wait (a thread of its own
/// calls it), but should return now and then so that a closed connection is noticed.
using StreamSource = std::function<std::optional<std::string>()>;

struct Response {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    Fields headers;  ///< besides Content-Type, Content-Length and Connection
    /// When set, the body is sent in chunks as the source gives them, and `body` is ignored.
    StreamSource stream;

    void setHeader(std::string name, std::string value);
    void set(int statusCode, std::string text, std::string type);
};

using Handler = std::function<void(const Request&, Response&)>;
/// True when the request shows the right to use the mount (the panel's token). Runs on the
/// server's I/O thread: it must be quick and must not block.
using TrustCheck = std::function<bool(const Request&)>;

struct ServerOptions {
    std::string host = "127.0.0.1";  ///< an address literal or "localhost"
    int port = 0;                    ///< 0: any free port
    std::size_t workers = 8;         ///< threads that run the handlers
    /// From the start of the wait for a request (a new connection, or the answer before it sent)
    /// to its last byte.
    std::chrono::milliseconds requestDeadline{5000};
    /// For an answer to be taken by the client.
    std::chrono::milliseconds writeDeadline{30000};
    /// Connections that have shown no trust yet; a new one past it closes one of them (see above).
    std::size_t maxUntrusted = 32;
    /// All connections; past it a new one closes one whose client does not take its answers, or
    /// one served, or an untrusted one, or is closed at once when none can go.
    std::size_t maxConnections = 512;
    std::size_t maxStreams = 32;
    std::size_t maxHeaderBytes = 16 << 10;
    std::size_t maxBodyBytes = 1 << 20;
    /// A streamed answer's bytes not yet taken by a slow client; past it the connection is closed.
    std::size_t maxStreamBacklog = 1 << 20;
    /// Added to every answer, the server's own refusals included.
    Fields headers;
};

class Server {
  public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Requests whose path is `prefix` or goes on below it ("/metrics" takes /metrics and
    /// /metrics/x, not /metricsx) go to `handler` (the longest prefix wins); `trusted` tells
    /// which requests show the right to use it. Before start() only. A path with a . or ..
    /// segment, or a request with two Host headers, is refused with 400 before any mount.
    void mount(std::string prefix, Handler handler, TrustCheck trusted = {});

    /// Binds and serves on threads of its own. Throws std::runtime_error when the address
    /// cannot be had.
    void start();
    /// Closes every connection, waits for running handlers and streams to end; safe twice. Not
    /// from a handler or a stream source, which it waits for.
    void stop();

    /// The port listened on (after start()).
    int port() const;

    /// How many connections are open, and how many of them have not shown trust (for tests).
    std::size_t connections() const;
    std::size_t untrusted() const;
    /// How many connections have been taken from the listening socket so far, those closed at
    /// once included (for tests).
    std::uint64_t accepted() const;

  private:
    friend class Connection;
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

/// Percent-decoding as forms and URLs use it ('+' is a space); malformed escapes stay as sent.
std::string percentDecoded(std::string_view text);

}  // namespace kalo::http
