#pragma once

// Who may use the panel. A request passes when
//  - its Host header names the panel as bound (127.0.0.1, localhost or [::1] with the port; the
//    bound address itself when it listens elsewhere), or as the owner named it reached (the local
//    end of an SSH tunnel on another port): a page of another site that renamed its own host to
//    our address (DNS rebinding) sends its own name and is refused;
//  - its Origin header, when present, is this same http://HOST:PORT: another site's script is
//    refused even when the browser would send our cookie;
//  - it carries the token: the X-Kalo-Token header, the cookie the first visit set, or ?token=;
//  - it reads with GET, or it writes with POST and the token in the header (a cookie alone never
//    makes a write: a form on another site could send that).

#include <string>
#include <vector>

#include "kalo_http/HttpServer.h"

namespace kalo::web {

inline constexpr const char* kTokenHeader = "X-Kalo-Token";

struct AccessDecision {
    bool allowed = false;
    int status = 0;          ///< when refused: 401, 403 or 405
    std::string reason;      ///< when refused: said to the client
    bool setCookie = false;  ///< allowed by ?token=: the answer sets the cookie
};

class AccessGuard {
  public:
    /// `boundHost` as given to listen (an address or a name); `port` the port listened on;
    /// `reachedAt`, the HOST:PORTs a browser reaches the panel at besides (a tunnel's end).
    AccessGuard(std::string token, const std::string& boundHost, int port,
                const std::vector<std::string>& reachedAt = {});

    /// `write` tells whether the route changes anything (POST only).
    AccessDecision check(const http::Request& request, bool write) const;

    /// "kalo_token_PORT": one per panel, so two panels on one machine keep their own.
    const std::string& cookieName() const { return cookieName_; }
    /// The Set-Cookie value: HttpOnly (no script reads it), SameSite=Strict (no other site's
    /// request carries it), for the whole panel.
    std::string cookieHeader() const;

    bool hostAllowed(const std::string& host) const;
    /// Whether the request carries the token (header, cookie or ?token=), whatever else it
    /// lacks: the server stops counting its connection among strangers'.
    bool showsToken(const http::Request& request) const;

  private:
    std::string tokenFromCookie(const http::Request& request) const;

    std::string token_;
    std::string cookieName_;
    std::vector<std::string> allowedHosts_;
    bool anyAddressLiteral_ = false;  // bound to all interfaces: any IP literal with our port
    std::string portSuffix_;
};

/// True for 127.0.0.0/8, ::1 and localhost.
bool isLoopbackHost(const std::string& host);

}  // namespace kalo::web
