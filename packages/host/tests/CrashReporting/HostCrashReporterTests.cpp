#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CrashReporting/HostCrashReporter.hpp"

namespace nuvik::host {
namespace {

const std::string validDSN = "https://publickey@o1.ingest.example.com/42";

struct Captured {
    std::vector<CrashRequest> requests;
    std::expected<int, std::string> answer = 200;
    CrashTransport transport() {
        return [this](const CrashRequest& r) {
            requests.push_back(r);
            return answer;
        };
    }
};

std::vector<std::string> lines(const std::string& body) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < body.size()) {
        auto end = body.find('\n', start);
        out.push_back(body.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST(HostCrashReporter, FindsTheFirstUsableDSNAndIsOffOtherwise) {
    HostConfig config;
    Captured c;
    auto fromHost = HostCrashReporter::configured(config, false, {{"NUVIK_SENTRY_DSN", "not a dsn"}, {"SENTRY_DSN_HOST", validDSN}},
                                                  true, c.transport());
    ASSERT_TRUE(fromHost.dsn());
    EXPECT_EQ(fromHost.dsn()->rawValue, validDSN);
    EXPECT_TRUE(fromHost.enabled());

    auto none = HostCrashReporter::configured(config, false, {}, true, c.transport());
    EXPECT_FALSE(none.enabled());
    EXPECT_FALSE(none.captureError("E", "boom", "serve", "fatal"));
    none.setEnabled(true);
    EXPECT_FALSE(none.enabled());

    Environment env{{"NUVIK_SENTRY_DSN", validDSN}};
    EXPECT_FALSE(HostCrashReporter::configured(config, true, env, true, c.transport()).enabled());
    auto off = config;
    off.crashReportingEnabled = false;
    EXPECT_FALSE(HostCrashReporter::configured(off, false, env, true, c.transport()).enabled());
    env["NUVIK_DISABLE_CRASH_REPORTING"] = "YES";
    EXPECT_FALSE(HostCrashReporter::configured(config, false, env, false, c.transport()).enabled());
    EXPECT_TRUE(HostCrashReporter::configured(config, false, env, true, c.transport()).enabled());
    EXPECT_TRUE(c.requests.empty());
}

TEST(HostCrashReporter, SendsOneScrubbedThreeLineEnvelope) {
    Captured c;
    HostCrashReporter reporter(SentryDSN::parse(validDSN), true, c.transport());
    EXPECT_TRUE(reporter.captureError("boost::system::system_error", "bind /home/me/x: Address already in use",
                                      "serve", "fatal", {{"nuvik.platform", "macos"}, {"token", "secret"}}));
    ASSERT_EQ(c.requests.size(), 1u);
    const auto& request = c.requests[0];
    EXPECT_EQ(request.url, SentryDSN::parse(validDSN)->envelopeURL);
    EXPECT_EQ(request.headers.at("Content-Type"), "application/x-sentry-envelope");
    EXPECT_EQ(request.headers.at("X-Sentry-Auth"), SentryDSN::parse(validDSN)->authHeader("nuvik-host/0.0.1"));
    ASSERT_TRUE(request.body.ends_with("\n"));
    auto parts = lines(request.body);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(std::regex_match(parts[0], std::regex(R"(\{"dsn":"https:\\/\\/publickey@o1\.ingest\.example\.com\\/42",)"
                                                      R"("event_id":"[0-9a-f]{32}","sent_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})")))
        << parts[0];
    EXPECT_EQ(parts[1], R"({"content_type":"application\/json","type":"event"})");
    auto event = Json::parse(parts[2]);
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["platform"], "native");
    EXPECT_EQ(event["release"], "nuvik-host@0.0.1");
    EXPECT_TRUE(event["timestamp"].is_number_float());
    EXPECT_EQ(event["tags"], (Json{{"nuvik.component", "serve"}, {"nuvik.platform", "linux"}, {"nuvik.protocol", "v1"}}));
    EXPECT_FALSE(event.contains("contexts"));
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "boost::system::system_error");
    EXPECT_EQ(exception["value"].get<std::string>().find("/home/me"), std::string::npos);
}

TEST(HostCrashReporter, AcceptsOnlySuccessStatuses) {
    for (auto [answer, accepted] : std::vector<std::pair<std::expected<int, std::string>, bool>>{
             {200, true}, {204, true}, {299, true}, {300, false}, {302, false}, {404, false}, {0, false},
             {std::unexpected(std::string("timed out")), false}}) {
        Captured c;
        c.answer = answer;
        HostCrashReporter reporter(SentryDSN::parse(validDSN), true, c.transport());
        EXPECT_EQ(reporter.captureError("E", "boom", "serve", "fatal"), accepted);
    }
}

TEST(HostCrashReporter, DropsTagsWhenTooLargeAndSendsNothingWhenStillTooLarge) {
    HostCrashReporter reporter(SentryDSN::parse(validDSN), true, [](const CrashRequest&) { return 200; });
    HostCrashEvent event{std::string(32, 'a'), Date{}, "fatal", "", "boom", "nuvik-host@0.0.1",
                         {{"big", std::string(150, 'x')}}, {{"note", "kept"}}};
    auto full = reporter.buildEnvelopeRequest(event, 16384);
    ASSERT_TRUE(full && *full);
    auto fullEvent = Json::parse(lines((*full)->body)[2]);
    EXPECT_EQ(fullEvent["exception"]["values"][0]["type"], "Error");
    EXPECT_EQ(fullEvent["contexts"], (Json{{"nuvik", {{"note", "kept"}}}}));

    const auto limit = (*full)->body.size() - 1;
    auto trimmed = reporter.buildEnvelopeRequest(event, limit);
    ASSERT_TRUE(trimmed && *trimmed);
    auto trimmedEvent = Json::parse(lines((*trimmed)->body)[2]);
    EXPECT_EQ(trimmedEvent["tags"], Json::object());
    EXPECT_FALSE(trimmedEvent.contains("contexts"));
    EXPECT_EQ(reporter.buildEnvelopeRequest(event, (*trimmed)->body.size())->value().body, (*trimmed)->body);

    auto nothing = reporter.buildEnvelopeRequest(event, (*trimmed)->body.size() - 1);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
}

// A loopback stub that answers every request with a redirect.
TEST(HostCrashReporter, DefaultTransportRefusesRedirects) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::string received;
    std::thread stub([&] {
        int client = ::accept(fd, nullptr, nullptr);
        char buffer[8192];
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n > 0) received.assign(buffer, static_cast<std::size_t>(n));
        std::string reply = "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::write(client, reply.data(), reply.size());
        ::close(client);
    });
    CrashRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/api/42/envelope/";
    request.headers["Content-Type"] = "application/x-sentry-envelope";
    request.body = "x\n";
    auto status = HostCrashReporter::defaultTransport(request);
    stub.join();
    ::close(fd);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 302);
    EXPECT_TRUE(received.starts_with("POST /api/42/envelope/ HTTP/1.1\r\n"));
    EXPECT_NE(received.find("Content-Type: application/x-sentry-envelope\r\n"), std::string::npos);
}

}  // namespace
}  // namespace nuvik::host
