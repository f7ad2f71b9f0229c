#include "kalo_http/HttpServer.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#if defined(__linux__)
#include <sys/ioctl.h>
#endif

namespace kalo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;

// Read beyond one request's largest headers and body, for the start of the next.
constexpr std::size_t kReadAhead = 16 << 10;

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A header line cannot be split by what a handler put in a value.
std::string oneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Fields parseQuery(std::string_view query) {
    Fields fields;
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        query.remove_prefix(std::min(end + 1, query.size()));
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            fields.emplace_back(percentDecoded(pair), "");
        else
            fields.emplace_back(percentDecoded(pair.substr(0, equals)),
                                percentDecoded(pair.substr(equals + 1)));
    }
    return fields;
}

// "/a/../b", "/./a", "/a/..": a path that a client would have resolved, or one that asks for
// what lies above a mount.
bool hasDotSegment(std::string_view path) {
    while (!path.empty()) {
        path.remove_prefix(1);  // the '/'
        const std::size_t end = std::min(path.find('/'), path.size());
        const std::string_view segment = path.substr(0, end);
        if (segment == "." || segment == "..") return true;
        path.remove_prefix(end);
    }
    return false;
}

struct Mount {
    std::string prefix;
    Handler handler;
    TrustCheck trusted;
};

}  // namespace

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return v;
    return {};
}

bool Request::hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& field) { return sameName(field.first, name); });
}

std::optional<std::string> Request::param(std::string_view name) const {
    for (const auto& [n, v] : query)
        if (n == name) return v;
    return std::nullopt;
}

void Response::setHeader(std::string name, std::string value) {
    for (auto& field : headers)
        if (sameName(field.first, name)) {
            field.second = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

void Response::set(int statusCode, std::string text, std::string type) {
    status = statusCode;
    body = std::move(text);
    contentType = std::move(type);
}

class Connection;

struct Server::Impl {
    explicit Impl(ServerOptions o) : options(std::move(o)) {}

    ServerOptions options;
    std::vector<Mount> mounts;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::optional<asio::thread_pool> pool;
    std::thread ioThread;
    std::list<std::shared_ptr<Connection>> open;  // in the order accepted; the I/O thread's
    bool acceptPaused = false;  // no room until a handler ends; the kernel queues new connections
    bool waitedForHandler = false;  // the next connection waited once: it is taken now
    std::atomic<std::size_t> connectionCount{0}, untrustedCount{0};
    std::atomic<std::uint64_t> acceptedCount{0};
    std::mutex streamMutex;
    std::condition_variable streamsEnded;
    std::size_t streams = 0;
    int port = 0;
    bool started = false;
    bool stopped = false;

    // A mount's prefix is a whole path or ends on a segment's end: "/metrics" takes /metrics
    // and /metrics/..., not /metricsXYZ.
    const Mount* mountFor(const std::string& path) const {
        const Mount* best = nullptr;
        for (const Mount& m : mounts)
            if (path.compare(0, m.prefix.size(), m.prefix) == 0 &&
                (path.size() == m.prefix.size() || m.prefix.ends_with('/') ||
                 path[m.prefix.size()] == '/') &&
                (best == nullptr || m.prefix.size() > best->prefix.size()))
                best = &m;
        return best;
    }
    void accept();
    void takeOne();
    void admit(tcp::socket socket);
    void roomMayHaveOpened();
    bool takeStream() {
        std::lock_guard lock(streamMutex);
        if (streams >= options.maxStreams) return false;
        ++streams;
        return true;
    }
    void endStream() {
        std::lock_guard lock(streamMutex);
        --streams;
        streamsEnded.notify_all();
    }
};

// One client's connection. Everything but the handlers and the stream sources runs on the I/O
// thread, so no state here needs a lock.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    enum class State { Reading, Handling, Writing, Streaming, Closed };

    Connection(Server::Impl& server, tcp::socket socket)
        : server_(server),
          stream_(std::move(socket)),
          // What a pipelining client gets read of its next requests while one is answered.
          buffer_(server.options.maxHeaderBytes + server.options.maxBodyBytes + kReadAhead) {}

    std::list<std::shared_ptr<Connection>>::iterator place;
    State state() const { return state_; }
    bool trusted() const { return trusted_; }
    /// Whether an answer went out whole on this connection (it now waits for the next request).
    bool answered() const { return answered_; }
    /// Whether it waits for its client to take what was written (an answer, a stream's piece).
    bool writePending() const {
        return state_ == State::Writing || (state_ == State::Streaming && writing_);
    }
    /// Whether bytes written to it lie in the kernel's send queue, not taken by the client: an
    /// answer that fitted in the socket's buffer but was never read.
    bool unreadInKernel() {
#if defined(__linux__)
        int queued = 0;
        return ::ioctl(stream_.socket().native_handle(), TIOCOUTQ, &queued) == 0 && queued > 0;
#else
        return false;
#endif
    }
    /// When the connection began what it now waits for: a request, the end of a write.
    Clock::time_point since() const {
        return since_;
    }
    Clock::time_point opened() const {
        return opened_;
    }

    void read() {
        state_ = State::Reading;
        since_ = Clock::now();
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.options.maxHeaderBytes));
        parser_->body_limit(server_.options.maxBodyBytes);
        // One deadline for the whole request, however slowly its bytes come.
        stream_.expires_after(server_.options.requestDeadline);
        bhttp::async_read_header(stream_, buffer_, *parser_,
                                 [self = shared_from_this()](beast::error_code error, std::size_t) {
                                     self->onHeader(error);
                                 });
    }

    void close() {
        if (state_ == State::Closed) return;
        state_ = State::Closed;
        gone_->store(true);
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        if (!trusted_) --server_.untrustedCount;
        --server_.connectionCount;
        server_.open.erase(place);  // the last owner may be the caller's `self`
        server_.roomMayHaveOpened();
    }

  private:
    // The headers are in: a client that sent "Expect: 100-continue" waits for a 100 before it
    // sends its body (curl waits a second for it otherwise). A body too large was refused with
    // the headers already, so the 100 invites only a body that will be read.
    void onHeader(beast::error_code error) {
        if (state_ == State::Closed) return;
        if (error) return onRequest(error);
        if (beast::iequals(parser_->get()[bhttp::field::expect], "100-continue") &&
            !parser_->is_done()) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                              [self = shared_from_this()](beast::error_code e, std::size_t) {
                                  if (e || self->state_ == State::Closed) return self->close();
                                  self->readBody();
                              });
            return;
        }
        readBody();
    }

    void readBody() {
        bhttp::async_read(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->onRequest(error);
                          });
    }

    void onRequest(beast::error_code error) {
        if (state_ == State::Closed) return;
        if (error == bhttp::error::body_limit)
            return refuse(413, "the request body is larger than " +
                                   std::to_string(server_.options.maxBodyBytes) + " bytes");
        if (error == bhttp::error::header_limit)
            return refuse(431, "the request's headers are larger than " +
                                   std::to_string(server_.options.maxHeaderBytes) + " bytes");
        if (error &&
            error.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
            error != bhttp::error::end_of_stream && error != bhttp::error::partial_message)
            return refuse(400, "this is not an HTTP request");
        if (error) return close();  // closed, reset, or too slow

        auto message = parser_->release();
        Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        const std::size_t question = request.target.find('?');
        request.path = request.target.substr(0, question);
        if (question != std::string::npos)
            request.query = parseQuery(std::string_view(request.target).substr(question + 1));
        for (const auto& field : message)
            request.headers.emplace_back(std::string(field.name_string()),
                                         std::string(field.value()));
        request.body = std::move(message.body());
        keepAlive_ = message.keep_alive();
        head_ = request.method == "HEAD";

        // HTTP: a request with two Host headers is refused, never read by one of them; an
        // HTTP/1.1 request must have one (HTTP/1.0 predates it).
        const auto hosts = std::count_if(request.headers.begin(), request.headers.end(),
                                         [](const auto& f) { return sameName(f.first, "Host"); });
        if (hosts > 1) return refuse(400, "the request has more than one Host header");
        if (hosts == 0 && message.version() >= 11)
            return refuse(400, "an HTTP/1.1 request has a Host header, and this one has none");
        if (hasDotSegment(request.path))
            return refuse(400, "the path has a . or .. segment, which names no resource here");
        const Mount* mount = server_.mountFor(request.path);
        if (mount == nullptr) return refuse(404, "nothing here");
        if (!trusted_ && mount->trusted && mount->trusted(request)) {
            trusted_ = true;
            --server_.untrustedCount;
        }
        state_ = State::Handling;
        since_ = Clock::now();
        stream_.expires_never();
        asio::post(*server_.pool, [self = shared_from_this(), mount,
                                   request = std::move(request)]() mutable {
            Response response;
            try {
                mount->handler(request, response);
            } catch (const std::exception& e) {
                response = Response{};
                response.set(500, std::string("the server failed: ") + e.what() + "\n",
                             "text/plain; charset=utf-8");
            }
            asio::post(self->server_.io, [self, response = std::move(response)]() mutable {
                self->answer(std::move(response));
            });
        });
    }

    void refuse(int status, const std::string& why) {
        keepAlive_ = false;
        Response response;
        response.set(status, why + "\n", "text/plain; charset=utf-8");
        answer(std::move(response));
    }

    std::string headText(const Response& response, const char* framing) const {
        std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                           std::string(bhttp::obsolete_reason(
                               bhttp::int_to_status(static_cast<unsigned>(response.status)))) +
                           "\r\n";
        auto field = [&](const std::string& name, const std::string& value) {
            text += oneLine(name) + ": " + oneLine(value) + "\r\n";
        };
        for (const auto& [name, value] : server_.options.headers) field(name, value);
        for (const auto& [name, value] : response.headers) field(name, value);
        field("Content-Type", response.contentType);
        text += framing;
        text += keepAlive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        return text;
    }

    void answer(Response response) {
        if (state_ == State::Closed) return;
        const bool wasHandled = state_ == State::Handling;
        answerNow(std::move(response));
        // A handled connection may be closed for a new one once its answer is out of the handler.
        if (wasHandled) server_.roomMayHaveOpened();
    }

    void answerNow(Response response) {
        if (response.stream && !head_) return startStream(std::move(response));
        response.stream = nullptr;  // HEAD of a stream: its head alone
        // Head and body in one write: two would meet Nagle's algorithm against the client's
        // delayed acknowledgement on a kept-alive connection.
        std::string text = headText(
            response, ("Content-Length: " + std::to_string(response.body.size()) + "\r\n").c_str());
        if (!head_) text += response.body;
        state_ = State::Writing;
        since_ = Clock::now();
        out_ = std::move(text);
        stream_.expires_after(server_.options.writeDeadline);
        asio::async_write(stream_, asio::buffer(out_),
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (error || self->state_ == State::Closed) return self->close();
                              self->answered_ = true;
                              if (self->keepAlive_) return self->read();
                              self->finish();
                          });
    }

    // Sends what was written and ends the connection.
    void finish() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        close();
    }

    void startStream(Response response) {
        if (!server_.takeStream()) {
            keepAlive_ = false;
            Response busy;
            busy.set(503, "too many open streams\n", "text/plain; charset=utf-8");
            return answerNow(std::move(busy));
        }
        keepAlive_ = false;
        state_ = State::Streaming;
        queue(headText(response, "Transfer-Encoding: chunked\r\n"));
        std::thread([self = shared_from_this(), source = std::move(response.stream), gone = gone_,
                     &server = server_]() mutable {
            while (!gone->load()) {
                std::optional<std::string> piece = source();
                if (!piece) break;
                if (piece->empty()) continue;
                asio::post(server.io, [self, piece = std::move(*piece)] { self->chunk(piece); });
            }
            asio::post(server.io, [self] { self->lastChunk(); });
            // Nothing of the server may be touched once the count says the stream ended.
            source = nullptr;
            self.reset();
            server.endStream();
        }).detach();
    }

    void chunk(const std::string& piece) {
        if (state_ != State::Streaming) return;
        char size[24];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        queue(size + piece + "\r\n");
    }
    void lastChunk() {
        if (state_ != State::Streaming) return;
        queue("0\r\n\r\n");
        streamDone_ = true;
        if (!writing_) finish();
    }

    void queue(std::string text) {
        backlogBytes_ += text.size();
        if (backlogBytes_ > server_.options.maxStreamBacklog) return close();  // not reading
        backlog_.push_back(std::move(text));
        if (!writing_) writeNext();
    }
    void writeNext() {
        if (state_ != State::Streaming) return;
        if (backlog_.empty()) {
            writing_ = false;
            if (streamDone_) finish();
            return;
        }
        writing_ = true;
        out_ = std::move(backlog_.front());
        backlog_.pop_front();
        backlogBytes_ -= out_.size();
        since_ = Clock::now();
        stream_.expires_after(server_.options.writeDeadline);
        asio::async_write(stream_, asio::buffer(out_),
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) return self->close();
                              self->writeNext();
                          });
    }

    Server::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    State state_ = State::Reading;
    const Clock::time_point opened_ = Clock::now();
    Clock::time_point since_ = opened_;
    bool trusted_ = false;
    bool answered_ = false;
    bool keepAlive_ = false;
    bool head_ = false;
    std::string out_;
    std::deque<std::string> backlog_;
    std::size_t backlogBytes_ = 0;
    bool writing_ = false;
    bool streamDone_ = false;
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
};

// One connection at a time, each after a wait on the listening socket: taking them interleaves
// with the reading of those already taken, so a burst of new connections does not keep the
// requests that came before them unread.
void Server::Impl::accept() {
    acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code error) {
        if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
        takeOne();
    });
}

namespace {

// How readily a connection is closed to make room for a new one; the lowest goes first.
enum class Standing {
    Stalled,   // its client has not taken what was written: the longest stalled goes first
    Answered,  // served, and has taken its answers: the newest connection goes first, so that a
               // client that keeps its connection (a scraper) keeps its place
    New,       // no whole request read yet: the one waiting longest goes first
    Handled,   // its handler runs: never closed for a newcomer, which waits for it to end
};

Standing standingOf(Connection& c) {
    if (c.state() == Connection::State::Handling) return Standing::Handled;
    if (c.writePending()) return Standing::Stalled;
    if (!c.answered() && c.state() != Connection::State::Streaming) return Standing::New;
    return c.unreadInKernel() ? Standing::Stalled : Standing::Answered;
}

// Lower is closed first.
auto evictionKey(Connection& c) {
    const Standing standing = standingOf(c);
    const auto when = standing == Standing::Answered ? -c.opened().time_since_epoch()
                                                     : c.since().time_since_epoch();
    return std::pair(standing, when);
}

}  // namespace

// Room for a new connection, which has shown no trust yet. The untrusted stay within
// maxUntrusted in every state, and all connections within maxConnections. When either is full,
// one connection is closed, in the order of Standing: first one whose client does not take what
// was written, then one served that has taken its answers, then one with no request read yet.
// One that showed trust is closed only for the second limit, and not while it is new (on a mount
// that trusts every request, as the metrics do, the clients that never read are all trusted).
// While a handler runs and no one is stalled, the new connection first waits, in the kernel's
// queue of connections, for one handler to end: that connection then has its answer and can make
// room, so that no client that behaves is closed only because all the others were being handled
// at that instant. It waits once only, so that a steady stream of requests cannot keep it out.
// Only when nothing at all can be closed is the new connection refused at once.
void Server::Impl::takeOne() {
    const bool untrustedFull = untrustedCount >= options.maxUntrusted;
    const bool room = !untrustedFull && connectionCount < options.maxConnections;
    std::shared_ptr<Connection> victim;
    std::pair<Standing, Clock::duration> victimKey;
    bool handlerRuns = false;
    if (!room) {
        for (const auto& connection : open) {
            if (connection->trusted() && untrustedFull) continue;
            const auto key = evictionKey(*connection);
            if (key.first == Standing::Handled) {
                handlerRuns = true;
                continue;
            }
            if (connection->trusted() && key.first == Standing::New) continue;
            if (!victim || key < victimKey) {
                victim = connection;
                victimKey = key;
            }
        }
        if (handlerRuns && (!victim || victimKey.first != Standing::Stalled) && !waitedForHandler) {
            acceptPaused = true;  // roomMayHaveOpened() takes the next one
            waitedForHandler = true;
            return;
        }
    }
    beast::error_code error;
    tcp::socket socket(io);
    acceptor.accept(socket, error);
    if (error == asio::error::would_block || error == asio::error::try_again ||
        error == asio::error::connection_aborted) {
        accept();
        return;
    }
    if (error) {
        // Out of descriptors, most likely: let some connections end, then take more.
        acceptRetry.expires_after(std::chrono::milliseconds(100));
        acceptRetry.async_wait([this](beast::error_code e) {
            if (!e) accept();
        });
        return;
    }
    ++acceptedCount;
    waitedForHandler = false;
    if (!room && !victim) {
        socket.close(error);  // refused at once, never left waiting
    } else {
        if (victim) victim->close();
        admit(std::move(socket));
    }
    accept();
}

void Server::Impl::roomMayHaveOpened() {
    if (!acceptPaused || !acceptor.is_open()) return;
    acceptPaused = false;
    accept();
}

void Server::Impl::admit(tcp::socket socket) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    open.push_back(connection);
    connection->place = std::prev(open.end());
    ++connectionCount;
    ++untrustedCount;
    connection->read();
}

Server::Server(ServerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

Server::~Server() {
    stop();
}

void Server::mount(std::string prefix, Handler handler, TrustCheck trusted) {
    if (impl_->started) throw std::logic_error("mount before the server starts");
    impl_->mounts.push_back({std::move(prefix), std::move(handler), std::move(trusted)});
}

void Server::start() {
    Impl& p = *impl_;
    if (p.started) throw std::runtime_error("the server was started already");
    const std::string where = p.options.host + ":" + std::to_string(p.options.port);
    beast::error_code error;
    std::string host = p.options.host == "localhost" ? "127.0.0.1" : p.options.host;
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    tcp::endpoint endpoint;
    const auto address = asio::ip::make_address(host, error);
    if (!error) {
        endpoint = tcp::endpoint(address, static_cast<unsigned short>(p.options.port));
    } else {
        tcp::resolver resolver(p.io);
        auto found = resolver.resolve(host, std::to_string(p.options.port), error);
        if (error || found.empty())
            throw std::runtime_error("cannot listen on " + where + ": " +
                                     (error ? error.message() : "no address"));
        endpoint = found.begin()->endpoint();
    }
    p.acceptor.open(endpoint.protocol(), error);
    if (!error) p.acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) p.acceptor.bind(endpoint, error);
    if (!error) p.acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) p.acceptor.non_blocking(true, error);
    if (error) throw std::runtime_error("cannot listen on " + where + ": " + error.message());
    p.port = p.acceptor.local_endpoint().port();
    p.pool.emplace(std::max<std::size_t>(p.options.workers, 1));
    p.work.emplace(p.io.get_executor());
    p.started = true;
    asio::post(p.io, [&p] { p.accept(); });
    p.ioThread = std::thread([&p] { p.io.run(); });
}

void Server::stop() {
    Impl& p = *impl_;
    if (!p.started || p.stopped) return;
    p.stopped = true;
    std::promise<void> closed;
    asio::post(p.io, [&p, &closed] {
        beast::error_code ignored;
        p.acceptor.close(ignored);
        p.acceptRetry.cancel();
        while (!p.open.empty()) {
            std::shared_ptr<Connection> c = p.open.front();
            c->close();
        }
        closed.set_value();
    });
    closed.get_future().wait();
    p.pool->join();  // the running handlers end; their answers find the connections closed
    {
        std::unique_lock lock(p.streamMutex);
        p.streamsEnded.wait(lock, [&p] { return p.streams == 0; });
    }
    p.work.reset();
    p.io.stop();
    p.ioThread.join();
}

int Server::port() const {
    return impl_->port;
}

std::size_t Server::connections() const {
    return impl_->connectionCount;
}

std::size_t Server::untrusted() const {
    return impl_->untrustedCount;
}

std::uint64_t Server::accepted() const {
    return impl_->acceptedCount;
}

}  // namespace kalo::http
