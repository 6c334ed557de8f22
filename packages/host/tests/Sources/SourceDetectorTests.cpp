#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Sources/SessionSource.hpp"
#include "Sources/SourceDetector.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::EventLog;
using testing::IoPool;
using Status = SourceProbe::Status;
using Ids = std::vector<std::string>;

// A source that only knows its id; the detector never calls more.
class NamedSource : public SessionSource {
public:
    explicit NamedSource(std::string id) : id_(std::move(id)) {}
    const std::string& id() const override { return id_; }
    asio::awaitable<SourceResult<std::vector<SessionSummary>>> discover() override {
        co_return std::vector<SessionSummary>{};
    }
    std::optional<ChangeStream> changes() override { return std::nullopt; }
    asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> transcript(std::string, int) override {
        co_return std::vector<TranscriptEntry>{};
    }
    asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> screen(std::string) override {
        co_return std::optional<ScreenSnapshot>{};
    }
    asio::awaitable<SourceResult<void>> send(std::string, std::string) override { co_return SourceResult<void>{}; }
    asio::awaitable<SourceResult<void>> send(TerminalKey, std::string) override { co_return SourceResult<void>{}; }
    asio::awaitable<SourceResult<void>> answer(std::string, PermissionDecision, std::string) override {
        co_return SourceResult<void>{};
    }

private:
    std::string id_;
};

// Writes down every add and remove, and keeps the sources it holds.
class RecordingRegistry : public SourceRegistry {
public:
    asio::awaitable<void> add(std::shared_ptr<SessionSource> source) override {
        events.add("add " + source->id());
        std::lock_guard lock(mutex);
        held[source->id()] = source;
        co_return;
    }
    asio::awaitable<void> remove(std::string sourceID) override {
        events.add("remove " + sourceID);
        std::lock_guard lock(mutex);
        held.erase(sourceID);
        co_return;
    }
    std::shared_ptr<SessionSource> source(const std::string& id) {
        std::lock_guard lock(mutex);
        auto it = held.find(id);
        return it == held.end() ? nullptr : it->second;
    }
    EventLog events;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<SessionSource>> held;
};

// A probe that answers from a script, one answer per pass; the last answer repeats.
struct ScriptedProbe {
    std::shared_ptr<std::atomic<int>> checks = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> makes = std::make_shared<std::atomic<int>>(0);
    SourceProbe probe;

    ScriptedProbe(std::string id, std::vector<Status> script, bool withSource = true) {
        probe.id = id;
        probe.check = [checks = checks, script]() -> asio::awaitable<Status> {
            std::size_t pass = static_cast<std::size_t>(checks->fetch_add(1));
            co_return script[std::min(pass, script.size() - 1)];
        };
        if (withSource)
            probe.make = [makes = makes, id]() -> std::shared_ptr<SessionSource> {
                ++*makes;
                return std::make_shared<NamedSource>(id);
            };
    }
};

struct Lines {
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    SourceDetector::Log sink() {
        return [log = log](const std::string& line) { log->add(line); };
    }
    // The lines since the last call.
    Ids take() {
        auto all = log->events();
        log->clear();
        return all;
    }
};

TEST(SourceDetector, PassesAddRemoveAndLogAsProbesChange) {
    const Status active = Status::active(), inactive = Status::inactive();
    // Probe order is not id order: the active list follows the probes, the needs follow the ids.
    ScriptedProbe c("c", {inactive, active, Status::needsSetup("turn z on"), inactive});
    ScriptedProbe a("a", {active, active, inactive, active});
    ScriptedProbe b("b", {Status::needsSetup("turn x on"), Status::needsSetup("turn x on"),
                          Status::needsSetup("turn y on"), active});
    IoPool io;
    auto registry = std::make_shared<RecordingRegistry>();
    Lines lines;
    auto detector = SourceDetector::make(io.executor(), registry, {c.probe, a.probe, b.probe}, 1h, lines.sink());

    struct Pass {
        Ids active;
        Ids registryEvents;
        Ids logLines;
        std::map<std::string, std::string> setup;
    };
    const std::vector<Pass> passes{
        {{"a"}, {"add a"}, {"sources: active a", "sources: b found, turn x on"}, {{"b", "turn x on"}}},
        // An unchanged need is not logged again; a newly active probe changes the list.
        {{"c", "a"}, {"add c"}, {"sources: active c, a"}, {{"b", "turn x on"}}},
        // Active to needs-setup removes the source and logs the need in the same pass.
        {{},
         {"remove c", "remove a"},
         {"sources: none active", "sources: b found, turn y on", "sources: c found, turn z on"},
         {{"b", "turn y on"}, {"c", "turn z on"}}},
        // One line with the new full list; needs that went away are not logged.
        {{"a", "b"}, {"add a", "add b"}, {"sources: active a, b"}, {}},
        {{"a", "b"}, {}, {}, {}},
    };
    std::shared_ptr<SessionSource> firstA;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        SCOPED_TRACE("pass " + std::to_string(i + 1));
        EXPECT_EQ(io.run(detector->check()), passes[i].active);
        EXPECT_EQ(registry->events.events(), passes[i].registryEvents);
        registry->events.clear();
        EXPECT_EQ(lines.take(), passes[i].logLines);
        EXPECT_EQ(io.run(detector->needingSetup()), passes[i].setup);
        if (i == 0) firstA = registry->source("a");
    }
    // A source is built once per stretch of activity: a came back, so it got a new one.
    EXPECT_EQ(a.makes->load(), 2);
    EXPECT_EQ(b.makes->load(), 1);
    EXPECT_EQ(c.makes->load(), 1);
    ASSERT_NE(firstA, nullptr);
    ASSERT_NE(registry->source("a"), nullptr);
    EXPECT_NE(registry->source("a"), firstA);
    EXPECT_EQ(registry->source("a")->id(), "a");
    EXPECT_EQ(registry->source("c"), nullptr);
    EXPECT_EQ(a.checks->load(), 5);
}

TEST(SourceDetector, NeedTextChangesAreLoggedOnce) {
    ScriptedProbe kitty("kitty", {Status::needsSetup("needs remote control turned on"),
                                  Status::needsSetup("needs remote control turned on"),
                                  Status::needsSetup("needs listen_on in kitty.conf"), Status::inactive(),
                                  Status::needsSetup("needs listen_on in kitty.conf")});
    IoPool io;
    auto registry = std::make_shared<RecordingRegistry>();
    Lines lines;
    auto detector = SourceDetector::make(io.executor(), registry, {kitty.probe}, 1h, lines.sink());
    const std::vector<Ids> expected{
        {"sources: none active", "sources: kitty found, needs remote control turned on"},
        {},
        {"sources: kitty found, needs listen_on in kitty.conf"},
        {},
        // Once gone, the same need counts as new when it returns.
        {"sources: kitty found, needs listen_on in kitty.conf"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("pass " + std::to_string(i + 1));
        EXPECT_EQ(io.run(detector->check()), Ids{});
        EXPECT_EQ(lines.take(), expected[i]);
    }
    EXPECT_TRUE(registry->events.events().empty());
    EXPECT_EQ(kitty.makes->load(), 0);
}

TEST(SourceDetector, ProbeIsActiveOnlyForAnActiveAnswer) {
    IoPool io;
    struct Case {
        Status status;
        bool active;
    };
    for (const Case& c : {Case{Status::active(), true}, Case{Status::inactive(), false},
                          Case{Status::needsSetup("needs a step"), false}}) {
        auto check = [status = c.status]() -> asio::awaitable<Status> { co_return status; };
        SourceProbe probe("x", "X", SourceProbe::Check(check), {}, std::nullopt, {});
        EXPECT_EQ(io.run(probe.check()), c.status);
        EXPECT_EQ(io.run(probe.isActive()), c.active);
    }
    EXPECT_NE(Status::needsSetup("a"), Status::needsSetup("b"));
    EXPECT_NE(Status::needsSetup(""), Status::inactive());
}

TEST(SourceDetector, EmptyProbeListLogsNoneActiveOnce) {
    IoPool io;
    Lines lines;
    auto detector = SourceDetector::make(io.executor(), std::make_shared<RecordingRegistry>(), {}, 1h, lines.sink());
    EXPECT_EQ(io.run(detector->check()), Ids{});
    EXPECT_EQ(lines.take(), Ids{"sources: none active"});
    EXPECT_EQ(io.run(detector->check()), Ids{});
    EXPECT_EQ(lines.take(), Ids{});
}

TEST(SourceDetector, ActiveIntegrationWithoutRegistryOrSourceIsReportedOnceAndNeverRegistered) {
    struct Case {
        const char* name;
        bool withRegistry;
        bool withSource;
    };
    for (const Case& c : {Case{"no registry", false, true}, Case{"no source", true, false}}) {
        SCOPED_TRACE(c.name);
        ScriptedProbe tmux("tmux", {Status::active(), Status::active(), Status::inactive(), Status::active()},
                           c.withSource);
        IoPool io;
        auto registry = std::make_shared<RecordingRegistry>();
        Lines lines;
        auto detector = SourceDetector::make(io.executor(), c.withRegistry ? registry : nullptr, {tmux.probe}, 1h,
                                             lines.sink());
        const std::vector<Ids> expected{
            {"sources: active tmux", "sources: tmux is active, but this build does not serve its sessions yet"},
            {},
            {"sources: none active"},
            {"sources: active tmux"},
        };
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("pass " + std::to_string(i + 1));
            io.run(detector->check());
            EXPECT_EQ(lines.take(), expected[i]);
        }
        EXPECT_TRUE(registry->events.events().empty());
        EXPECT_EQ(tmux.makes->load(), 0);
    }
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds within = 5s) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The number of checks once it has stayed put for a while.
int settledChecks(const ScriptedProbe& probe) {
    int before = -1, now = probe.checks->load();
    while (before != now) {
        std::this_thread::sleep_for(150ms);
        before = now;
        now = probe.checks->load();
    }
    return now;
}

TEST(SourceDetector, LoopChecksAtOnceThenEveryIntervalUntilStopped) {
    IoPool io;
    {
        // The first pass runs at once; the next waits for the interval.
        ScriptedProbe slow("slow", {Status::active()});
        Lines lines;
        auto detector = SourceDetector::make(io.executor(), nullptr, {slow.probe}, 1h, lines.sink());
        detector->start();
        EXPECT_TRUE(detector->isRunning());
        ASSERT_TRUE(waitUntil([&] { return slow.checks->load() == 1; }));
        EXPECT_EQ(settledChecks(slow), 1);
        detector->stop();
        EXPECT_FALSE(detector->isRunning());
    }
    ScriptedProbe probe("p", {Status::active(), Status::inactive()});
    auto registry = std::make_shared<RecordingRegistry>();
    Lines lines;
    auto detector = SourceDetector::make(io.executor(), registry, {probe.probe}, 5ms, lines.sink());
    detector->start();
    ASSERT_TRUE(waitUntil([&] { return probe.checks->load() >= 4; }));
    detector->stop();
    EXPECT_FALSE(detector->isRunning());
    int stopped = settledChecks(probe);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(probe.checks->load(), stopped);
    // The loop did the passes: the source came and went, and was logged so.
    EXPECT_EQ(registry->events.events(), (Ids{"add p", "remove p"}));
    EXPECT_EQ(lines.take(), (Ids{"sources: active p", "sources: none active"}));

    // It starts again; a second start replaces the loop, so one stop ends them all.
    detector->start();
    detector->start();
    ASSERT_TRUE(waitUntil([&] { return probe.checks->load() >= stopped + 3; }));
    detector->stop();
    stopped = settledChecks(probe);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(probe.checks->load(), stopped);

    // The loop never keeps the detector alive: it ends with it.
    detector->start();
    ASSERT_TRUE(waitUntil([&] { return probe.checks->load() >= stopped + 6; }));
    std::weak_ptr<SourceDetector> weak = detector;
    detector.reset();
    EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
    int gone = settledChecks(probe);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(probe.checks->load(), gone);
}

// A real tmux server under its own socket folder, killed at the end.
class TmuxServer {
public:
    explicit TmuxServer(const std::string& tmpdir)
        : environment_{{"TMUX_TMPDIR", tmpdir}, {"PATH", "/usr/bin:/bin"}, {"SHELL", "/bin/sh"}, {"TERM", "xterm"},
                       {"HOME", tmpdir}} {}
    bool start() { return tmux({"-f", "/dev/null", "-L", "nuvik-detector", "new-session", "-d", "-s", "t"}); }
    ~TmuxServer() { tmux({"-L", "nuvik-detector", "kill-server"}); }

private:
    bool tmux(std::vector<std::string> arguments) {
        testing::ChildProcess child("/usr/bin/tmux", "tmux", arguments, environment_);
        auto done = child.wait(10s);
        return done && done->status == 0;
    }
    std::map<std::string, std::string> environment_;
};

TEST(SourceDetector, ServeReportsTheTmuxIntegrationBeforeListening) {
    if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    for (bool withServer : {false, true}) {
        SCOPED_TRACE(withServer ? "tmux running" : "no tmux server");
        testing::TemporaryDirectory home;
        std::optional<TmuxServer> server;
        if (withServer) {
            server.emplace(home.path());
            ASSERT_TRUE(server->start());
        }
        std::map<std::string, std::string> environment{{"HOME", home.path()},
                                                       {"NUVIK_DATA_DIR", home.path() + "/data"},
                                                       {"TMUX_TMPDIR", home.path()},
                                                       {"PATH", "/usr/bin:/bin"}};
        testing::ChildProcess child(NUVIK_HOST_EXE, "nuvik-host", {"serve", "--port", "0"}, environment);
        ASSERT_TRUE(child.waitForError("listening on http://127.0.0.1:", 10s)) << child.errorSoFar();
        const std::string expected =
            withServer ? "sources: active tmux\nnuvik-host 0.0.1 listening on http://127.0.0.1:"
                       : "sources: none active\nnuvik-host 0.0.1 listening on http://127.0.0.1:";
        EXPECT_TRUE(child.errorSoFar().starts_with(expected)) << child.errorSoFar();

        // The periodic loop ends with the host, within the usual bound.
        auto signalled = std::chrono::steady_clock::now();
        child.signal(SIGTERM);
        auto finished = child.wait(8s);
        ASSERT_TRUE(finished);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5600ms);
        EXPECT_EQ(finished->status, 0) << finished->err;
        EXPECT_EQ(finished->err.find("sources: active tmux"), finished->err.rfind("sources: active tmux"));
    }
}

}  // namespace
}  // namespace nuvik::host
