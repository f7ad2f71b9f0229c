// Who may use the panel: the token, the Host and Origin checks, POST for every change.

#include <gtest/gtest.h>

#include <set>

#include "PanelFixture.h"
#include "Token.h"

namespace kalo::web::testing {
namespace {

TEST(Token, IsLongRandomHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string token = randomToken();
        EXPECT_EQ(token.size(), 48u);  // 192 bits
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Token, ComparesEveryByteAndTheLength) {
    EXPECT_TRUE(constantTimeEquals("abc123", "abc123"));
    EXPECT_FALSE(constantTimeEquals("abc123", "abc124"));
    EXPECT_FALSE(constantTimeEquals("abc123", "xbc123"));
    EXPECT_FALSE(constantTimeEquals("abc123", "abc12"));
    EXPECT_FALSE(constantTimeEquals("", "a"));
}

class WebAccess : public ::testing::Test {
  protected:
    PanelFixture bench;
};

struct AccessCase {
    const char* what;
    const char* method;
    const char* path;
    bool tokenHeader;
    const char* cookie;  // "good", "bad" or null
    const char* host;    // null: the panel's own; "other-port": 127.0.0.1 on another port
    const char* origin;  // null: none; "own": the panel's own
    int status;
};

TEST_F(WebAccess, RefusesWhatLacksTheTokenOrComesFromElsewhere) {
    const AccessCase cases[] = {
        {"no token", "GET", "/api/state", false, nullptr, nullptr, nullptr, 401},
        {"no token for the page", "GET", "/", false, nullptr, nullptr, nullptr, 401},
        {"no token for the events", "GET", "/api/events", false, nullptr, nullptr, nullptr, 401},
        {"wrong cookie", "GET", "/api/state", false, "bad", nullptr, nullptr, 403},
        {"token header", "GET", "/api/state", true, nullptr, nullptr, nullptr, 200},
        {"cookie", "GET", "/api/state", false, "good", nullptr, nullptr, 200},
        {"own origin", "GET", "/api/state", false, "good", nullptr, "own", 200},
        {"localhost by name", "GET", "/api/state", true, nullptr, "localhost", nullptr, 200},
        {"rebound name", "GET", "/api/state", true, nullptr, "evil.example", nullptr, 403},
        {"rebound name, cookie", "GET", "/", false, "good", "attacker.test", nullptr, 403},
        {"another port", "GET", "/api/state", true, nullptr, "other-port", nullptr, 403},
        {"foreign origin", "GET", "/api/state", false, "good", nullptr, "http://evil.example", 403},
        {"sibling port origin", "POST", "/api/scan", true, nullptr, nullptr, "http://127.0.0.1:1",
         403},
        {"null origin", "POST", "/api/scan", true, nullptr, nullptr, "null", 403},
        {"write by GET", "GET", "/api/scan", true, nullptr, nullptr, nullptr, 405},
        {"write by GET, console", "GET", "/api/console", true, nullptr, nullptr, nullptr, 405},
        {"write with the cookie only", "POST", "/api/scan", false, "good", nullptr, "own", 403},
        {"write without token", "POST", "/api/chip", false, nullptr, nullptr, nullptr, 403},
        {"write with the header", "POST", "/api/scan", true, nullptr, nullptr, "own", 200},
        {"unknown method", "DELETE", "/api/state", true, nullptr, nullptr, nullptr, 405},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Headers headers;
        if (c.tokenHeader) headers.emplace("X-Kalo-Token", bench.panel().token());
        std::string cookieName = "kalo_token_" + std::to_string(bench.panel().port());
        if (c.cookie != nullptr)
            headers.emplace("Cookie", cookieName + "=" +
                                          (std::string(c.cookie) == "good" ? bench.panel().token()
                                                                           : std::string(48, 'a')));
        std::string host = bench.host();
        if (c.host != nullptr)
            host = std::string(c.host) == "other-port"
                       ? "127.0.0.1:" + std::to_string(bench.panel().port() + 1)
                       : std::string(c.host) + ":" + std::to_string(bench.panel().port());
        headers.emplace("Host", host);
        if (c.origin != nullptr)
            headers.emplace("Origin", std::string(c.origin) == "own" ? "http://" + host : c.origin);

        httplib::Result r{nullptr, httplib::Error::Unknown};
        std::string method = c.method;
        if (method == "GET" && std::string(c.path) == "/api/events") {
            // A refused stream answers at once; an accepted one would not end.
            r = bench.client().Get(c.path, headers);
        } else if (method == "GET") {
            r = bench.client().Get(c.path, headers);
        } else if (method == "POST") {
            r = bench.client().Post(c.path, headers, "{}", "application/json");
        } else {
            r = bench.client().Delete(c.path, headers);
        }
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, c.status) << r->body;
    }
}

TEST_F(WebAccess, FirstVisitTradesTheTokenForAStrictHttpOnlyCookie) {
    auto r = bench.client().Get(("/?token=" + bench.panel().token()).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/");
    std::string cookie = r->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("kalo_token_" + std::to_string(bench.panel().port()) + "=" +
                          bench.panel().token()),
              std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

    auto wrong = bench.client().Get("/?token=0123");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 403);
    EXPECT_TRUE(wrong->get_header_value("Set-Cookie").empty());
}

TEST_F(WebAccess, PageCarriesTheTokenForItsWritesAndRefusesFraming) {
    auto r = bench.client().Get("/", bench.withToken());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("content=\"" + bench.panel().token() + "\""), std::string::npos);
    EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos);
}

TEST_F(WebAccess, TheIconIsThereWhereverTheBrowserLooks) {
    for (const char* path : {"/favicon.ico", "/static/favicon.svg"}) {
        auto r = bench.client().Get(path, bench.withToken());
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->get_header_value("Content-Type").rfind("image/svg+xml", 0), 0u) << path;
        EXPECT_EQ(r->body.rfind("<svg", 0), 0u) << path;
    }
}

TEST_F(WebAccess, RefusedWritesLeaveTheBusAlone) {
    httplib::Headers foreign{{"Origin", "http://evil.example"},
                             {"X-Kalo-Token", bench.panel().token()}};
    auto r = bench.client().Post(
        "/api/chip", foreign, R"({"address":56,"action":"write","value":0})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(bench.sim().chip<kalo::sim::Pcf8574aModel>(0x38).latch(), 0xFF);
}

TEST(WebPanelStart, ListensElsewhereOnlyWhenAllowed) {
    auto sim = kalo::sim::SimulatedBridge::Builder().withDefaultChips().build();
    kalo::Bridge bridge(sim->devicePath());
    WebPanelOptions options;
    options.host = "0.0.0.0";
    WebPanel refused(bridge, options);
    EXPECT_THROW(refused.start(), std::runtime_error);

    options.allowRemote = true;
    WebPanel allowed(bridge, options);
    allowed.start();
    httplib::Client client("127.0.0.1", allowed.port());
    // Listening everywhere: an address literal with our port passes, a name does not.
    auto byAddress =
        client.Get("/api/state", {{"X-Kalo-Token", allowed.token()},
                                  {"Host", "192.0.2.7:" + std::to_string(allowed.port())}});
    auto byName =
        client.Get("/api/state", {{"X-Kalo-Token", allowed.token()},
                                  {"Host", "bench.example:" + std::to_string(allowed.port())}});
    ASSERT_TRUE(byAddress);
    ASSERT_TRUE(byName);
    EXPECT_EQ(byAddress->status, 200);
    EXPECT_EQ(byName->status, 403);
    allowed.stop();
}

}  // namespace
}  // namespace kalo::web::testing

namespace kalo::web::testing {
namespace {

TEST(WebPanelStart, TakesTheAddressItIsReachedAtThroughATunnel) {
    // ssh -L 9000:127.0.0.1:PORT: the browser names localhost:9000, which the panel was told.
    auto sim = kalo::sim::SimulatedBridge::Builder().withDefaultChips().build();
    kalo::Bridge bridge(sim->devicePath());
    WebPanelOptions options;
    options.reachedAt = {"localhost:9000"};
    WebPanel panel(bridge, options);
    panel.start();
    EXPECT_EQ(panel.url().rfind("http://localhost:9000/?token=", 0), 0u) << panel.url();
    httplib::Client client("127.0.0.1", panel.port());
    struct Case {
        std::string host;
        int status;
    };
    for (const Case& c : {Case{"localhost:9000", 200}, Case{"LOCALHOST:9000", 200},
                          Case{"127.0.0.1:" + std::to_string(panel.port()), 200},
                          Case{"localhost:9001", 403}, Case{"bench.example:9000", 403}}) {
        auto r = client.Get("/api/state", {{"X-Kalo-Token", panel.token()}, {"Host", c.host}});
        ASSERT_TRUE(r) << c.host;
        EXPECT_EQ(r->status, c.status) << c.host;
        if (c.status == 403) {  // the refusal says how to get in
            EXPECT_NE(r->body.find("--http-reached-at " + c.host), std::string::npos) << r->body;
        }
    }
    panel.stop();
}

}  // namespace
}  // namespace kalo::web::testing
