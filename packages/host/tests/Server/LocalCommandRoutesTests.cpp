// The command line's routes served for real on the hook socket: the host's
// own client and a plain socket client reading the exact bytes.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "KeepAwake/KeepAwakeController.hpp"
#include "KeepAwake/KeepAwakeFakes.hpp"
#include "LocalCommand/CLIEvent.hpp"
#include "LocalCommand/CLIStartRequest.hpp"
#include "LocalCommand/LocalCommandServices.hpp"
#include "LocalCommand/NuvikCLIClient.hpp"
#include "Registry/RegistryRig.hpp"
#include "Server/HttpTestClient.hpp"
#include "Server/ServingHost.hpp"
#include "Settings/KeepAwakeCommandRequest.hpp"
#include "Sources/TerminalAttachSource.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using LocalCommand::CLIEvent;
using testing::exchange;
using testing::HttpTestConnection;
using testing::httpRequest;
using testing::sourceRow;
using Json = nlohmann::json;

// A source whose sessions a terminal can attach to.
class AttachingSource final : public testing::TestSource, public TerminalAttachSource {
public:
    using TestSource::TestSource;
    asio::awaitable<std::optional<std::vector<std::string>>> attachCommand(std::string sessionID) override {
        co_return std::vector<std::string>{"/usr/bin/tmux", "-S", "/tmp/test-socket", "attach-session", "-t",
                                           sessionID};
    }
};

SessionSummary titled(std::string rawID, std::string title, SessionState state = SessionState::idle()) {
    auto row = sourceRow(std::move(rawID), testing::at(1), std::move(state));
    row.title = std::move(title);
    return row;
}

// A served host whose local command routes reach a real registry and a
// keep-awake controller over a recording power backend.
struct LocalHost {
    testing::RegistryRig rig;
    std::shared_ptr<testing::RecordingBackend> backend = std::make_shared<testing::RecordingBackend>();
    std::shared_ptr<KeepAwakeController> keepAwake;
    std::shared_ptr<LocalCommandServices> services = std::make_shared<LocalCommandServices>();
    std::unique_ptr<testing::ServingHost> host;

    explicit LocalHost(const std::function<void(LocalCommandServices&)>& configure = {}) {
        keepAwake = KeepAwakeController::make(rig.pool.executor(), KeepAwakeMode::off, backend, 15s,
                                              std::make_shared<ContinuousClock>(), {});
        services->registry = rig.registry;
        services->keepAwake = keepAwake;
        if (configure) configure(*services);
        host = std::make_unique<testing::ServingHost>(
            [s = services](HostServer& server) { server.addLocalCommandRoutes(s); });
    }
    ~LocalHost() {
        host.reset();
        rig.pool.run([k = keepAwake]() { return k->shutdown(); });
    }

    NuvikCLI::Client client() const { return NuvikCLI::Client(host->hookSocket(), 5); }
    std::optional<testing::HttpReply> raw(const std::string& request) const {
        return exchange(HttpTestConnection::unixSocket(host->hookSocket()), request);
    }
    std::optional<testing::HttpReply> post(const std::string& target, const std::string& body,
                                           const testing::HeaderList& headers = {}) const {
        return raw(httpRequest("POST", target, headers, body));
    }
};

// An open streamed reply read from a plain socket.
class RawStream {
public:
    RawStream(const std::string& socketPath, const std::string& request)
        : connection_(HttpTestConnection::unixSocket(socketPath)) {
        if (!connection_.send(request)) ADD_FAILURE() << "could not send the request";
    }

    // Reads until `done` holds for what arrived or the server closes; false
    // when neither happened within 10 s.
    bool readUntil(const std::function<bool()>& done) {
        auto until = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (closed_) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{connection_.descriptor(), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            auto n = ::recv(connection_.descriptor(), buffer, sizeof buffer, 0);
            if (n <= 0) closed_ = true;
            else bytes_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    bool readToClose() {
        return readUntil([this] { return closed_; }) || closed_;
    }
    // Nothing more within a short while; the server has not closed.
    bool quietFor(std::chrono::milliseconds span) {
        pollfd fd{connection_.descriptor(), POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(span.count())) == 0;
    }

    bool closed() const { return closed_; }
    std::string head() const { return bytes_.substr(0, bytes_.find("\r\n\r\n") + 4); }
    bool hasHead() const { return bytes_.find("\r\n\r\n") != std::string::npos; }
    std::string body() const {
        auto end = bytes_.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : bytes_.substr(end + 4);
    }

    // The chunked body's data and whether its last chunk arrived.
    std::pair<std::string, bool> dechunked() const {
        std::string rest = body(), data;
        for (;;) {
            auto line = rest.find("\r\n");
            if (line == std::string::npos) return {data, false};
            std::size_t size = std::stoul(rest.substr(0, line), nullptr, 16);
            if (size == 0) return {data, rest.substr(line + 2) == "\r\n"};
            if (rest.size() < line + 2 + size + 2) return {data, false};
            data += rest.substr(line + 2, size);
            rest = rest.substr(line + 2 + size + 2);
        }
    }
    std::vector<std::string> lines(bool chunked = true) const {
        std::vector<std::string> out;
        std::istringstream in(chunked ? dechunked().first : body());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    HttpTestConnection connection_;
    std::string bytes_;
    bool closed_ = false;
};

std::string eventsRequest(const std::string& query = "", const std::string& version = "HTTP/1.1") {
    return httpRequest("GET", "/cli/events" + query, {{"Host", "localhost"}, {"Connection", "close"}}, "", version);
}

CLIEvent event(const std::string& line) {
    auto decoded = WireCoding::decoder().decode<CLIEvent>(line);
    EXPECT_TRUE(decoded) << line;
    return decoded.value_or(CLIEvent{});
}

std::string describe(const CLIEvent& e) {
    return std::string(rawValue(e.type)) + " " + e.sessionId + " " + e.previousState.value_or("-") + ">" +
           e.state.value_or("-");
}

std::string failureMessage(const std::optional<testing::HttpReply>& reply) {
    if (!reply) return "(no reply)";
    auto failure = WireCoding::decoder().decode<LocalCommand::Failure>(reply->body);
    return failure ? failure->message : "(body: " + reply->body + ")";
}

TEST(LocalCommandRoutes, SessionsAreListedSortedWithPlainTitlesAndAttachOnlyWhereTerminalsAttach) {
    LocalHost local;
    auto none = local.client().postJSON("/cli/sessions", "");
    ASSERT_TRUE(none) << NuvikCLI::message(none.error());
    EXPECT_EQ(*none, "[]");

    auto zmx = local.rig.add("zmx", {titled("b", "\x1b[32mgreen\x1b[0m build\x07")});
    auto tmux = std::make_shared<AttachingSource>("tmux", std::vector<SessionSummary>{titled("%3", "three")});
    local.rig.pool.run([&]() { return local.rig.registry->register_(tmux); });
    local.rig.refreshAll();

    auto listed = local.post("/cli/sessions", "");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200);
    EXPECT_EQ(listed->headers["content-type"], "application/json");
    EXPECT_EQ(listed->headers["content-length"], std::to_string(listed->body.size()));
    const Json rows = Json::parse(listed->body);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], "tmux:%3");
    EXPECT_EQ(rows[0]["source"], "tmux");
    EXPECT_EQ(rows[0]["attach"],
              Json::parse(R"(["/usr/bin/tmux","-S","/tmp/test-socket","attach-session","-t","%3"])"));
    // A source that cannot attach terminals leaves the key out: five keys.
    EXPECT_EQ(rows[1].dump(), R"({"agent":"claude","id":"zmx:b","source":"zmx","state":"idle","title":"green build"})");
    // Compact: no space but the title's.
    std::string compact = listed->body;
    compact.erase(compact.find("green build"), 11);
    EXPECT_EQ(compact.find(' '), std::string::npos) << listed->body;
}

TEST(LocalCommandRoutes, EventsReportTheSnapshotThenLiveChangesAndEndAtTheLimit) {
    LocalHost local;
    auto source = local.rig.add("zmx", {titled("b", "b", SessionState::working()), titled("a", "a")});
    local.rig.refreshAll();

    RawStream stream(local.host->hookSocket(), eventsRequest("?limit=5"));
    ASSERT_TRUE(stream.readUntil([&] { return stream.lines().size() == 2; }));
    const std::string head = stream.head();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_NE(head.find("Content-Type: application/x-ndjson\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Cache-Control: no-store\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;

    // b keeps its state with a new title, a starts working, c turns up.
    source->setRows({titled("b", "b renamed", SessionState::working()), titled("a", "a", SessionState::working()),
                     titled("c", "c", SessionState::needsYou(NeedsYouReason::permission))});
    local.rig.refreshAll();
    ASSERT_TRUE(stream.readToClose());
    auto [data, ended] = stream.dechunked();
    EXPECT_TRUE(ended) << "the body's last chunk";

    std::vector<std::string> described;
    for (const auto& line : stream.lines()) described.push_back(describe(event(line)));
    ASSERT_EQ(described.size(), 5u) << data;
    EXPECT_EQ(described[0], "session_added zmx:a ->idle");
    EXPECT_EQ(described[1], "session_added zmx:b ->working");
    std::vector<std::string> live(described.begin() + 2, described.end());
    std::sort(live.begin(), live.end());
    EXPECT_EQ(live, (std::vector<std::string>{"session_added zmx:c ->needs-you:permission",
                                              "session_updated zmx:b working>working",
                                              "state_changed zmx:a idle>working"}));
    for (const auto& line : stream.lines()) {
        auto e = event(line);
        ASSERT_TRUE(e.session);
        if (e.sessionId == "zmx:b" && e.type == LocalCommand::CLIEventKind::sessionUpdated) {
            EXPECT_EQ(e.session->title, "b renamed");
        }
    }
}

TEST(LocalCommandRoutes, WithoutTheSnapshotTheFirstLinesAreChangesAndRemovals) {
    LocalHost local;
    auto source = local.rig.add("zmx", {titled("a", "a"), titled("b", "b")});
    local.rig.refreshAll();

    RawStream stream(local.host->hookSocket(), eventsRequest("?snapshot=0&limit=2"));
    // The head comes once the stream is subscribed.
    ASSERT_TRUE(stream.readUntil([&] { return stream.hasHead(); }));
    EXPECT_TRUE(stream.quietFor(200ms));
    EXPECT_EQ(stream.body(), "");
    source->setRows({titled("a", "a", SessionState::done())});
    local.rig.refreshAll();
    ASSERT_TRUE(stream.readToClose());
    EXPECT_TRUE(stream.dechunked().second);
    std::vector<std::string> described;
    for (const auto& line : stream.lines()) described.push_back(describe(event(line)));
    std::sort(described.begin(), described.end());
    EXPECT_EQ(described, (std::vector<std::string>{"session_removed zmx:b idle>-", "state_changed zmx:a idle>done"}));
}

TEST(LocalCommandRoutes, TheLimitMustBeAPositiveIntegerAndOnlySnapshotZeroTurnsTheSnapshotOff) {
    LocalHost local;
    local.rig.add("zmx", {titled("c", "c"), titled("a", "a"), titled("b", "b")});
    local.rig.refreshAll();

    for (const std::string query : {"?limit=0", "?limit=-3", "?limit=two", "?limit=", "?limit", "?limit=2%20",
                                    "?limit=99999999999999999999", "?snapshot=0&limit=1.5"}) {
        auto reply = local.raw(eventsRequest(query));
        ASSERT_TRUE(reply) << query;
        EXPECT_EQ(reply->status, 422) << query;
        EXPECT_EQ(reply->reason, "Unprocessable Content") << query;
        EXPECT_EQ(failureMessage(reply), "limit must be a positive integer.") << query;
    }

    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"?limit=+2", {"zmx:a", "zmx:b"}},
        {"?limit=1&snapshot=false", {"zmx:a"}},
        {"?snapshot=1&limit=%2B3", {"zmx:a", "zmx:b", "zmx:c"}},
    };
    for (const auto& c : cases) {
        RawStream stream(local.host->hookSocket(), eventsRequest(c.query));
        ASSERT_TRUE(stream.readToClose()) << c.query;
        EXPECT_TRUE(stream.dechunked().second) << c.query;
        std::vector<std::string> ids;
        for (const auto& line : stream.lines()) ids.push_back(event(line).sessionId);
        EXPECT_EQ(ids, c.ids) << c.query;
    }

    // An HTTP/1.0 reader gets the lines up to the close, unchunked.
    RawStream old(local.host->hookSocket(), eventsRequest("?limit=1", "HTTP/1.0"));
    ASSERT_TRUE(old.readToClose());
    EXPECT_TRUE(old.head().starts_with("HTTP/1.0 200 OK\r\n")) << old.head();
    EXPECT_EQ(old.head().find("Transfer-Encoding"), std::string::npos) << old.head();
    EXPECT_EQ(old.head().find("Content-Length"), std::string::npos) << old.head();
    ASSERT_EQ(old.lines(false).size(), 1u) << old.body();
    EXPECT_EQ(event(old.lines(false)[0]).sessionId, "zmx:a");
}

TEST(LocalCommandRoutes, AQuietStreamStaysOpenUntilTheRegistryStops) {
    LocalHost local;
    RawStream stream(local.host->hookSocket(), eventsRequest());
    ASSERT_TRUE(stream.readUntil([&] { return stream.hasHead(); }));
    EXPECT_TRUE(stream.quietFor(300ms));
    EXPECT_EQ(stream.body(), "");

    local.rig.pool.run([&]() { return local.rig.registry->stop(); });
    ASSERT_TRUE(stream.readToClose());
    EXPECT_EQ(stream.dechunked(), (std::pair<std::string, bool>{"", true}));
}

TEST(LocalCommandRoutes, OpenStreamsEndCleanlyWhenTheHostStops) {
    LocalHost local;
    local.rig.add("zmx", {titled("a", "a")});
    local.rig.refreshAll();

    std::mutex mutex;
    std::vector<std::string> lines;
    auto following = std::async(std::launch::async, [&] {
        return local.client().streamEvents(std::nullopt, true, [] { return false; }, [&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    });
    RawStream raw(local.host->hookSocket(), eventsRequest());
    ASSERT_TRUE(raw.readUntil([&] { return raw.lines().size() == 1; }));
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard lock(mutex);
        return lines.size() == 1;
    }));
    EXPECT_EQ(following.wait_for(100ms), std::future_status::timeout);

    EXPECT_TRUE(local.host->stop());
    ASSERT_TRUE(raw.readToClose());
    EXPECT_TRUE(raw.dechunked().second) << "finished, not abandoned";
    ASSERT_EQ(following.wait_for(10s), std::future_status::ready);
    auto finished = following.get();
    EXPECT_TRUE(finished) << NuvikCLI::message(finished.error());
    std::lock_guard lock(mutex);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(describe(event(lines[0])), "session_added zmx:a ->idle");

    // Nothing listens any more.
    EXPECT_FALSE(HttpTestConnection::unixSocket(local.host->hookSocket()).connected());
}

TEST(LocalCommandRoutes, BrowsersProxiesAndOtherProgramsAreRefused) {
    LocalHost local;
    const std::pair<std::string, std::string> routes[] = {{"POST", "/cli/sessions"},
                                                           {"GET", "/cli/events"},
                                                           {"POST", "/cli/targets"},
                                                           {"POST", "/cli/start"},
                                                           {"POST", "/cli/keep-awake"}};
    const testing::HeaderList refused[] = {{{"Origin", "null"}},
                                           {{"Origin", ""}},
                                           {{"X-Forwarded-For", "10.0.0.2"}},
                                           {{"X-Forwarded-Host", "host"}},
                                           {{"X-Forwarded-Proto", "https"}},
                                           {{"Forwarded", "for=10.0.0.2"}},
                                           {{"Tailscale-User-Login", "someone@example.com"}}};
    for (const auto& [method, path] : routes)
        for (const auto& headers : refused) {
            auto reply = local.raw(httpRequest(method, path, headers, method == "POST" ? R"({"mode":"always"})" : ""));
            ASSERT_TRUE(reply) << path;
            EXPECT_EQ(reply->status, 403) << path << " " << headers[0].first;
        }
    // No refusal changed anything.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(local.host->dataDirectory()) / "config.json"));

    // Another program run by the same user.
    testing::ChildProcess curl("/usr/bin/curl", "curl",
                               {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--unix-socket",
                                local.host->hookSocket(), "-X", "POST", "http://localhost/cli/sessions"},
                               {{"PATH", "/usr/bin:/bin"}});
    auto finished = curl.wait(10s);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->out, "403");
}

TEST(LocalCommandRoutes, BodiesThatAreTooLongOrNotTheRecordAre400) {
    LocalHost local;
    std::string exact = R"({"mode":"always"})";
    exact.resize(262'144, ' ');
    auto read = local.post("/cli/keep-awake", exact);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 200);

    struct Case {
        std::string path, body;
    };
    std::string over = exact + " ";
    const Case cases[] = {
        {"/cli/keep-awake", over},
        {"/cli/keep-awake", std::string(3'000'000, ' ')},
        {"/cli/keep-awake", R"({"mode":"sometimes"})"},
        {"/cli/keep-awake", R"({"mode":"always")"},
        {"/cli/keep-awake", ""},
        {"/cli/targets", R"({"folder":"/src"})"},
        {"/cli/start", R"({"requestId":"r","path":"/src","agent":"gemini","brief":"b"})"},
        {"/cli/start", R"({"requestId":"r","path":"/src","agent":"claude"})"},
    };
    for (const auto& c : cases) {
        auto reply = local.post(c.path, c.body);
        ASSERT_TRUE(reply) << c.path << " " << c.body.substr(0, 40);
        EXPECT_EQ(reply->status, 400) << c.path << " " << c.body.substr(0, 40);
        EXPECT_EQ(reply->body, "Bad Request");
    }
    // A chunked body over the limit is refused the same way.
    std::string chunked = httpRequest("POST", "/cli/keep-awake", {{"Transfer-Encoding", "chunked"}}, "");
    std::ostringstream size;
    size << std::hex << over.size();
    chunked += size.str() + "\r\n" + over + "\r\n0\r\n\r\n";
    auto reply = local.raw(chunked);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
}

TEST(LocalCommandRoutes, KeepAwakeIsStoredAndAppliedToTheRunningHost) {
    LocalHost local;
    const auto config = std::filesystem::path(local.host->dataDirectory()) / "config.json";
    {
        std::filesystem::create_directories(config.parent_path());
        std::ofstream(config) << R"({"hostName": "Studio", "keepAwakeMode": "off"})";
    }
    for (KeepAwakeMode mode : {KeepAwakeMode::always, KeepAwakeMode::always, KeepAwakeMode::whileWorking}) {
        auto reply = local.post("/cli/keep-awake", R"({"mode":")" + std::string(rawValue(mode)) + R"("})");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, "\"" + std::string(rawValue(mode)) + "\"");
        std::ifstream in(config);
        const Json stored = Json::parse(in);
        EXPECT_EQ(stored["keepAwakeMode"], rawValue(mode));
        EXPECT_EQ(stored["hostName"], "Studio");
        EXPECT_EQ(local.rig.pool.run([k = local.keepAwake]() { return k->mode(); }), mode);
    }
    EXPECT_EQ(std::filesystem::status(config).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // "always" took the assertion while it was the mode.
    EXPECT_FALSE(local.backend->events().empty());
    EXPECT_EQ(local.backend->events().front(), "acquire 1");

    // The host's own client reads the answer as the mode.
    auto answered = local.client().post<KeepAwakeMode>("/cli/keep-awake", KeepAwakeCommandRequest{KeepAwakeMode::off});
    ASSERT_TRUE(answered) << NuvikCLI::message(answered.error());
    EXPECT_EQ(*answered, KeepAwakeMode::off);
}

TEST(LocalCommandRoutes, KeepAwakeFailsWhenTheSettingCannotBeStored) {
    LocalHost local;
    const auto config = std::filesystem::path(local.host->dataDirectory()) / "config.json";
    std::filesystem::create_directories(config.parent_path());
    std::ofstream(config) << "[1, 2]";
    auto reply = local.post("/cli/keep-awake", R"({"mode":"always"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    // Not applied either: the answer never names a mode that is not in effect.
    EXPECT_EQ(local.rig.pool.run([k = local.keepAwake]() { return k->mode(); }), KeepAwakeMode::off);
    auto refused = local.client().post<KeepAwakeMode>("/cli/keep-awake", KeepAwakeCommandRequest{KeepAwakeMode::always});
    ASSERT_FALSE(refused);
    EXPECT_EQ(NuvikCLI::message(refused.error()), "nuvik-host answered 500.");
}

TEST(LocalCommandRoutes, WithoutCatalogOrStartServiceTargetsAndStartsAreRefusedPlainly) {
    LocalHost local;
    local.rig.add("zmx", {titled("live", "live")});
    local.rig.refreshAll();

    auto targets = local.post("/cli/targets", R"({"path":"/src/app"})");
    ASSERT_TRUE(targets);
    EXPECT_EQ(targets->status, 422);
    EXPECT_EQ(failureMessage(targets), "/src/app is not a folder or worktree in this host's catalog.");

    struct Case {
        std::string parent;  // JSON value or empty for none
        std::string message;
    };
    const Case cases[] = {
        {R"("has space")", "Invalid --parent session id (must be 1-256 printable non-whitespace bytes)."},
        {R"("")", "Invalid --parent session id (must be 1-256 printable non-whitespace bytes)."},
        {"\"" + std::string(257, 'x') + "\"",
         "Invalid --parent session id (must be 1-256 printable non-whitespace bytes)."},
        {R"("zmx:gone")", "Parent session zmx:gone does not exist or is not live. Run nuvik ls to see live sessions."},
        {R"("zmx:live")", "Starting sessions is not available on this host yet. Start the agent in a terminal; "
                          "nuvik-host picks it up."},
        {"", "Starting sessions is not available on this host yet. Start the agent in a terminal; nuvik-host picks it "
             "up."},
    };
    for (const auto& c : cases) {
        std::string body = R"({"requestId":"r1","path":"/src/app","agent":"claude","brief":"Fix it")";
        if (!c.parent.empty()) body += R"(,"parentSessionId":)" + c.parent;
        body += "}";
        auto reply = local.post("/cli/start", body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 422) << c.parent;
        EXPECT_EQ(reply->headers["content-type"], "application/json");
        EXPECT_EQ(failureMessage(reply), c.message) << c.parent;
    }
}

TEST(LocalCommandRoutes, StartsChooseTheirTargetAndCarryTheRequestToTheStartService) {
    std::mutex mutex;
    std::vector<LocalStart> starts;
    LocalHost local([&](LocalCommandServices& services) {
        services.targets = [](std::string path)
            -> asio::awaitable<std::expected<LocalCommand::Targets, LocalCommand::Failure>> {
            if (path == "/src/app")
                co_return LocalCommand::Targets{"repo-app", {{"tmux:main", "tmux", "tmux main"}, {"zmx", "zmx", "zmx"}}};
            if (path == "/src/bare") co_return LocalCommand::Targets{"repo-bare", {}};
            co_return std::unexpected(LocalCommand::Failure{path + " is not a folder or worktree in this host's catalog."});
        };
        services.start = [&](LocalStart start) -> asio::awaitable<StartSessionResult> {
            {
                std::lock_guard lock(mutex);
                starts.push_back(start);
            }
            StartSessionResult result;
            result.requestId = start.requestId;
            if (start.request.brief == "fail") result.error = WireError(WireErrorCode::refused, "Too many starts are in progress.");
            else result.sessionId = start.request.sourceId + ":new";
            co_return result;
        };
    });
    local.rig.add("zmx", {titled("parent", "parent")});
    local.rig.refreshAll();

    auto targets = local.client().post<LocalCommand::Targets>("/cli/targets", LocalCommand::TargetsRequest{"/src/app"});
    ASSERT_TRUE(targets) << NuvikCLI::message(targets.error());
    EXPECT_EQ(targets->repoId, "repo-app");
    EXPECT_EQ(targets->targets.size(), 2u);

    LocalCommand::CLIStartRequest request;
    request.requestId = "req-1";
    request.path = "/src/app";
    request.newBranch = "feature/x";
    request.agent = StartAgent::codex;
    request.brief = "Fix the tests";
    request.parentSessionId = "zmx:parent";
    auto first = local.client().post<StartSessionResult>("/cli/start", request);
    ASSERT_TRUE(first) << NuvikCLI::message(first.error());
    EXPECT_EQ(first->requestId, "req-1");
    EXPECT_EQ(first->sessionId, "tmux:new");

    request.target = "zmx";
    request.parentSessionId.reset();
    request.brief = "fail";
    auto refusedStart = local.client().post<StartSessionResult>("/cli/start", request);
    ASSERT_TRUE(refusedStart) << "a failed start is still a 200 answer";
    ASSERT_TRUE(refusedStart->error);
    EXPECT_EQ(refusedStart->error->message, "Too many starts are in progress.");

    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(starts.size(), 2u);
        const LocalStart& s = starts[0];
        EXPECT_EQ(s.request.sourceId, "tmux");
        EXPECT_EQ(s.request.targetId, "tmux:main");
        EXPECT_EQ(s.request.place, (StartPlace{"repo-app", "/src/app", "feature/x"}));
        EXPECT_EQ(s.request.agent, StartAgent::codex);
        EXPECT_EQ(s.request.brief, "Fix the tests");
        EXPECT_EQ(s.parentSessionId, "zmx:parent");
        EXPECT_EQ(s.requestId, "req-1");
        EXPECT_EQ(s.deviceId, "local-cli");
        EXPECT_EQ(starts[1].request.targetId, "zmx");
        EXPECT_EQ(starts[1].request.sourceId, "zmx");
        EXPECT_FALSE(starts[1].parentSessionId);
    }

    struct Case {
        std::string path;
        std::optional<std::string> target;
        std::string message;
    };
    const Case cases[] = {
        {"/src/app", "tmux", "No start target tmux for /src/app. Run nuvik targets to see them."},
        {"/src/bare", std::nullopt, "No terminal can start a session in /src/bare. Start zmx, tmux or another terminal first."},
        {"/src/bare", "zmx", "No start target zmx for /src/bare. Run nuvik targets to see them."},
        {"/elsewhere", std::nullopt, "/elsewhere is not a folder or worktree in this host's catalog."},
    };
    for (const auto& c : cases) {
        request.path = c.path;
        request.target = c.target;
        auto refused = local.client().post<StartSessionResult>("/cli/start", request);
        ASSERT_FALSE(refused) << c.path;
        EXPECT_EQ(NuvikCLI::message(refused.error()), c.message);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(starts.size(), 2u) << "no refused request reached the start service";
}

bool logindRuns() {
    struct stat info{};
    return ::stat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access("/usr/bin/systemd-inhibit", X_OK) == 0;
}

std::string inhibitors() {
    testing::ChildProcess list("/usr/bin/systemd-inhibit", "systemd-inhibit", {"--list", "--no-pager", "--no-legend"},
                               {{"PATH", "/usr/bin:/bin"}});
    auto finished = list.wait(10s);
    return finished ? finished->out : std::string();
}

TEST(LocalCommandRoutes, TheBuiltCommandLineChangesTheKeepAwakeModeOfARunningHost) {
    testing::TemporaryDirectory home;
    const std::string data = home.path() + "/data";
    const std::map<std::string, std::string> environment{
        {"HOME", home.path()}, {"NUVIK_DATA_DIR", data}, {"PATH", "/usr/bin:/bin"}};
    testing::ChildProcess host(NUVIK_HOST_EXE, "nuvik-host", {"serve", "--port", "0"}, environment);
    ASSERT_TRUE(host.waitForError("listening on http://127.0.0.1:", 20s)) << host.errorSoFar();
    EXPECT_EQ(host.errorSoFar().find("keep-awake:"), std::string::npos);

    auto set = testing::runHost("nuvik-host", {"keep-awake", "always"}, environment);
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "always\n");
    std::ifstream in(data + "/config.json");
    EXPECT_EQ(Json::parse(in)["keepAwakeMode"], "always");
    // Applied at once: the running host now holds the power assertion, or
    // says why it cannot where the system offers none.
    if (logindRuns())
        EXPECT_TRUE(testing::eventually([] { return inhibitors().find("nuvik-host") != std::string::npos; }) ||
                    host.errorSoFar().find("keep-awake: could not take a logind inhibitor") != std::string::npos);
    else
        EXPECT_TRUE(host.waitForError(
            "keep-awake: keeping this machine awake is not available here: systemd-logind is not running.\n", 10s))
            << host.errorSoFar();
    host.signal(SIGTERM);
    EXPECT_TRUE(host.wait(10s));
}

}  // namespace
}  // namespace nuvik::host
