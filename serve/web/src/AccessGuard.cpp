#include "AccessGuard.h"

#include <algorithm>
#include <cctype>

#include "Token.h"

namespace kalo::web {

namespace {

bool isIpLiteral(const std::string& name) {
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        return name.find_first_not_of("0123456789abcdefABCDEF:.", 1) == name.size() - 1;
    return !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

AccessGuard::AccessGuard(std::string token, const std::string& boundHost, int port,
                         const std::vector<std::string>& reachedAt)
    : token_(std::move(token)),
      cookieName_("kalo_token_" + std::to_string(port)),
      portSuffix_(":" + std::to_string(port)) {
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        allowedHosts_.push_back(name + portSuffix_);
    std::string bound = lower(boundHost);
    if (bound == "0.0.0.0" || bound == "::" || bound == "[::]")
        anyAddressLiteral_ = true;
    else if (bound.find(':') != std::string::npos && bound.front() != '[')
        allowedHosts_.push_back("[" + bound + "]" + portSuffix_);
    else
        allowedHosts_.push_back(bound + portSuffix_);
    for (const std::string& address : reachedAt) allowedHosts_.push_back(lower(address));
}

bool AccessGuard::hostAllowed(const std::string& hostHeader) const {
    std::string host = lower(hostHeader);
    if (std::find(allowedHosts_.begin(), allowedHosts_.end(), host) != allowedHosts_.end())
        return true;
    if (!anyAddressLiteral_ || host.size() <= portSuffix_.size()) return false;
    if (host.compare(host.size() - portSuffix_.size(), portSuffix_.size(), portSuffix_) != 0)
        return false;
    // Listening everywhere, the machine's own addresses are not all known; an address literal
    // cannot be rebound by DNS, a name could.
    return isIpLiteral(host.substr(0, host.size() - portSuffix_.size()));
}

std::string AccessGuard::tokenFromCookie(const http::Request& request) const {
    std::string cookies = request.header("Cookie");
    std::string wanted = cookieName_ + "=";
    std::size_t at = 0;
    while (at < cookies.size()) {
        std::size_t end = cookies.find(';', at);
        if (end == std::string::npos) end = cookies.size();
        std::size_t begin = cookies.find_first_not_of(' ', at);
        if (begin < end && cookies.compare(begin, wanted.size(), wanted) == 0)
            return cookies.substr(begin + wanted.size(), end - begin - wanted.size());
        at = end + 1;
    }
    return {};
}

std::string AccessGuard::cookieHeader() const {
    return cookieName_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
}

bool AccessGuard::showsToken(const http::Request& request) const {
    const std::string header = request.header(kTokenHeader);
    if (!header.empty()) return constantTimeEquals(header, token_);
    const std::string cookie = tokenFromCookie(request);
    if (!cookie.empty()) return constantTimeEquals(cookie, token_);
    auto given = request.param("token");
    return given && constantTimeEquals(*given, token_);
}

AccessDecision AccessGuard::check(const http::Request& request, bool write) const {
    auto refuse = [](int status, std::string reason) {
        return AccessDecision{false, status, std::move(reason), false};
    };
    const std::string host = request.header("Host");
    if (!hostAllowed(host))
        return refuse(403, "Host '" + host +
                               "' is not this panel's address; open the URL it printed at "
                               "start. Through a tunnel to another local port, forward the "
                               "same port, or name the address the browser uses: kalo serve "
                               "--http-reached-at " +
                               host);
    if (request.hasHeader("Origin")) {
        const std::string origin = lower(request.header("Origin"));
        if (origin != "http://" + lower(host))
            return refuse(403, "requests from " + origin + " are not allowed");
    }

    const bool isPost = request.method == "POST";
    const bool isRead = request.method == "GET" || request.method == "HEAD";
    if (write && !isPost) return refuse(405, "this changes the bus: POST only");
    if (!write && !isRead) return refuse(405, "method not allowed");

    const std::string header = request.header(kTokenHeader);
    if (write) {
        if (header.empty())
            return refuse(
                403, std::string("a change needs the token in the ") + kTokenHeader + " header");
        if (!constantTimeEquals(header, token_)) return refuse(403, "wrong token");
        return {true, 0, {}, false};
    }
    if (!header.empty())
        return constantTimeEquals(header, token_) ? AccessDecision{true, 0, {}, false}
                                                  : refuse(403, "wrong token");
    const std::string cookie = tokenFromCookie(request);
    if (!cookie.empty() && constantTimeEquals(cookie, token_)) return {true, 0, {}, false};
    if (auto given = request.param("token")) {
        if (constantTimeEquals(*given, token_)) return {true, 0, {}, true};
        return refuse(403, "wrong token");
    }
    if (!cookie.empty()) return refuse(403, "wrong token");
    return refuse(401, "this panel needs its token: open the URL `kalo serve` printed");
}

}  // namespace kalo::web
