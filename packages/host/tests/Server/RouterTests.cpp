#include <gtest/gtest.h>

#include "Server/Router.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;

HttpHandler answering(int status) {
    return [status](HttpRequest) -> asio::awaitable<HttpResponse> { co_return HttpResponse::json("{}", status); };
}

TEST(Router, MatchesMethodAndWholePathWithNamedSegments) {
    Router router;
    router.add("GET", "/v1/automations", answering(200));
    router.add("POST", "/v1/automations", answering(201));
    router.add("DELETE", "/v1/automations/:id", answering(204));
    router.add("POST", "/v1/automations/:id/run", answering(202), RouteOptions{.bodyLimit = 10, .refusesBrowsers = true});
    struct Case {
        std::string method, path;
        std::optional<std::map<std::string, std::string>> parameters;  // none: no route
    };
    using P = std::map<std::string, std::string>;
    for (const auto& c : std::vector<Case>{
             {"GET", "/v1/automations", P{}},
             {"POST", "/v1/automations", P{}},
             {"PUT", "/v1/automations", std::nullopt},
             {"get", "/v1/automations", std::nullopt},
             {"DELETE", "/v1/automations/rule-7", P{{"id", "rule-7"}}},
             {"DELETE", "/v1/automations/", std::nullopt},
             {"DELETE", "/v1/automations", std::nullopt},
             {"DELETE", "/v1/automations/a/b", std::nullopt},
             {"POST", "/v1/automations/x/run", P{{"id", "x"}}},
             {"POST", "/v1/automations//run", std::nullopt},
             {"GET", "/v1/automations/", std::nullopt},
             {"GET", "v1/automations", std::nullopt},
             {"GET", "", std::nullopt},
         }) {
        auto match = router.http(c.method, c.path);
        ASSERT_EQ(match.has_value(), c.parameters.has_value()) << c.method << " " << c.path;
        if (match) {
            EXPECT_EQ(match->parameters, *c.parameters) << c.method << " " << c.path;
        }
    }
    auto run = router.http("POST", "/v1/automations/x/run");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->options.bodyLimit, 10u);
    EXPECT_TRUE(run->options.refusesBrowsers);
    EXPECT_EQ(router.http("GET", "/v1/automations")->options.bodyLimit, RouteOptions::defaultBodyLimit);
    EXPECT_FALSE(router.http("GET", "/v1/automations")->options.refusesBrowsers);
    // HTTP and WebSocket routes are looked up apart.
    EXPECT_FALSE(router.webSocket("/v1/automations"));
}

TEST(Router, RefusesBrokenOrRepeatedRegistrations) {
    Router router;
    router.add("GET", "/v1/health", answering(200));
    EXPECT_THROW(router.add("GET", "/v1/health", answering(200)), std::logic_error);
    EXPECT_NO_THROW(router.add("HEAD", "/v1/health", answering(200)));
    EXPECT_THROW(router.add("GET", "v1/other", answering(200)), std::logic_error);
    EXPECT_THROW(router.add("GET", "/v1/:", answering(200)), std::logic_error);
    EXPECT_THROW(router.add("GET", "/v1/empty", nullptr), std::logic_error);

    WebSocketRun run = [](HttpRequest, std::shared_ptr<WebSocketInbound>,
                          std::shared_ptr<WebSocketOutbound>) -> asio::awaitable<void> { co_return; };
    router.addWebSocket("/v1/ws", nullptr, run);
    EXPECT_THROW(router.addWebSocket("/v1/ws", nullptr, run), std::logic_error);
    EXPECT_THROW(router.addWebSocket("/v1/terminal", nullptr, nullptr), std::logic_error);
    auto ws = router.webSocket("/v1/ws");
    ASSERT_TRUE(ws);
    EXPECT_FALSE(ws->check);
    EXPECT_FALSE(router.http("GET", "/v1/ws"));
}

}  // namespace
}  // namespace nuvik::host
