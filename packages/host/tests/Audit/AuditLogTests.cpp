#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audit/AuditLog.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::IoPool;
using testing::readFile;
using testing::TemporaryDirectory;

Date at(std::int64_t secondsSinceEpoch) { return Date(std::chrono::seconds(secondsSinceEpoch)); }

// 2026-01-05T09:30:00Z
constexpr std::int64_t morning = 1767605400;

AuditEntry entry(AuditKind kind, std::string session, std::string result = "ok",
                 std::optional<std::string> detail = std::nullopt) {
    return AuditEntry{at(morning), "device-1", std::move(session), kind, 5, std::move(result), std::move(detail)};
}

// Collects the log's diagnostics.
struct Messages {
    std::shared_ptr<testing::EventLog> events = std::make_shared<testing::EventLog>();
    AuditLog::Log sink() {
        return [events = events](std::string_view message) { events->add(std::string(message)); };
    }
};

TEST(AuditLog, WritesIntentThenOutcomeAsCompactSortedLines) {
    TemporaryDirectory dir;
    const auto data = std::filesystem::path(dir.path()) / "data";
    IoPool io;
    Messages messages;
    AuditLog log(data, messages.sink());
    EXPECT_EQ(log.url(), data / "audit.jsonl");
    EXPECT_FALSE(std::filesystem::exists(data));  // construction touches nothing

    auto intent = io.run([&]() { return log.recordIntent(entry(AuditKind::sendText, "tmux:%1", "ok")); });
    EXPECT_TRUE(intent.has_value());
    io.run([&]() { return log.recordOutcome(entry(AuditKind::sendText, "tmux:%1", "ok", "path/to \"x\"")); });

    EXPECT_EQ(readFile(log.url()),
              "{\"byteCount\":5,\"deviceId\":\"device-1\",\"kind\":\"sendText\",\"result\":\"requested\","
              "\"sessionId\":\"tmux:%1\",\"time\":\"2026-01-05T09:30:00Z\"}\n"
              "{\"byteCount\":5,\"detail\":\"path/to \\\"x\\\"\",\"deviceId\":\"device-1\",\"kind\":\"sendText\","
              "\"result\":\"ok\",\"sessionId\":\"tmux:%1\",\"time\":\"2026-01-05T09:30:00Z\"}\n");

    const auto all = io.run([&]() { return log.entries(); });
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], entry(AuditKind::sendText, "tmux:%1", "requested"));
    EXPECT_EQ(all[1], entry(AuditKind::sendText, "tmux:%1", "ok", "path/to \"x\""));
    const auto outcomes = io.run([&]() { return log.outcomes(); });
    EXPECT_EQ(outcomes, std::vector<AuditEntry>{all[1]});
    EXPECT_TRUE(messages.events->events().empty());
    EXPECT_EQ(log.unrecordedOutcomes(), 0);
}

TEST(AuditLog, KindsAreTheirNames) {
    const std::vector<std::string> names = {
        "startSession", "resumeSession", "cancelResumeClaim", "sendText", "takeSize", "resize", "releaseSize",
        "sendKey", "terminalInput", "answerPermission", "testPush", "interrupt", "paste", "liveDraft", "setModel",
        "commit", "push", "updateSettings", "updateGroups", "installHooks", "uninstallHooks", "restartHost",
        "revokeDevice", "uploadAttachment", "parkSession", "unparkSession", "storeAttachmentInRepository",
        "portForward", "automationRule", "automationLaunch", "handoffExport", "handoffImport"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto kind = fromRawValue<AuditKind>(names[i]);
        ASSERT_TRUE(kind) << names[i];
        EXPECT_EQ(static_cast<std::size_t>(*kind), i) << names[i];
        EXPECT_EQ(rawValue(*kind), names[i]);
    }
    for (std::string other : {"SendText", "format", ""}) EXPECT_FALSE(fromRawValue<AuditKind>(other)) << other;
}

TEST(AuditLog, ReadingSkipsLinesThatDoNotDecode) {
    const std::string good1 =
        R"({"byteCount":1,"deviceId":"d","kind":"commit","result":"requested","sessionId":"s","time":"2026-01-05T09:30:00Z"})";
    const std::string good2 =
        R"({"byteCount":2,"detail":"x","deviceId":"d","kind":"push","result":"ok","sessionId":"s","time":"2026-01-05T09:31:00Z"})";
    const std::string unknownKind =
        R"({"byteCount":1,"deviceId":"d","kind":"format","result":"ok","sessionId":"s","time":"2026-01-05T09:30:00Z"})";
    const std::string missingField = R"({"byteCount":1,"deviceId":"d","kind":"push","result":"ok","time":"2026-01-05T09:30:00Z"})";
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::int64_t> byteCounts;
    };
    const std::vector<Case> cases = {
        {"bad lines between good ones", good1 + "\n" + unknownKind + "\n\n" + missingField + "\nnot json\n" + good2 + "\n",
         {1, 2}},
        {"last line without its line feed", good1 + "\n" + good2, {1, 2}},
        {"torn last line", good1 + "\n" + good2 + "\n" + good1.substr(0, 40), {1, 2}},
        {"invalid UTF-8 line", good1 + "\n{\"deviceId\":\"\xFF\"}\n" + good2 + "\n", {1, 2}},
        {"empty file", "", {}},
    };
    IoPool io;
    for (const auto& c : cases) {
        TemporaryDirectory dir;
        std::ofstream(std::filesystem::path(dir.path()) / "audit.jsonl", std::ios::binary) << c.contents;
        AuditLog log(dir.path());
        const auto all = io.run([&]() { return log.entries(); });
        std::vector<std::int64_t> counts;
        for (const auto& e : all) counts.push_back(e.byteCount);
        EXPECT_EQ(counts, c.byteCounts) << c.name;
    }

    TemporaryDirectory empty;
    AuditLog missing(std::filesystem::path(empty.path()) / "nowhere");
    EXPECT_TRUE(io.run([&]() { return missing.entries(); }).empty());
    EXPECT_TRUE(io.run([&]() { return missing.outcomes(); }).empty());
}

TEST(AuditLog, RefusesWritesWhenTheIntentCannotBeRecorded) {
    TemporaryDirectory dir;
    // A plain file where the data directory should be: nothing can be created below it.
    const auto blocked = std::filesystem::path(dir.path()) / "blocked";
    std::ofstream(blocked) << "x";
    IoPool io;
    Messages messages;
    AuditLog log(blocked, messages.sink());

    auto intent = io.run([&]() { return log.recordIntent(entry(AuditKind::sendKey, "s")); });
    ASSERT_FALSE(intent);
    EXPECT_EQ(intent.error(), AuditLog::unavailable());
    EXPECT_EQ(intent.error().code, WireErrorCode::refused);
    EXPECT_EQ(intent.error().message,
              "The host could not record this action in its audit log, so it did not run it.");
    EXPECT_EQ(intent.error().noSessionInput, std::optional<bool>(true));

    io.run([&]() { return log.recordOutcome(entry(AuditKind::paste, "s")); });
    io.run([&]() { return log.recordOutcome(entry(AuditKind::resize, "s")); });
    EXPECT_EQ(log.unrecordedOutcomes(), 2);
    EXPECT_EQ(messages.events->events(),
              (std::vector<std::string>{"nuvik-host: the audit log is unavailable; a sendKey write was refused",
                                        "nuvik-host: the audit log could not record the outcome of a paste write",
                                        "nuvik-host: the audit log could not record the outcome of a resize write"}));

    // append hands the failure to its caller and neither logs nor counts it.
    auto appended = io.run([&]() { return log.append(entry(AuditKind::commit, "s")); });
    ASSERT_FALSE(appended);
    ASSERT_TRUE(std::holds_alternative<SecureFileError>(appended.error()));
    EXPECT_EQ(std::get<SecureFileError>(appended.error()).code, ENOTDIR);
    EXPECT_EQ(log.unrecordedOutcomes(), 2);
    EXPECT_EQ(messages.events->events().size(), 3u);
    EXPECT_EQ(readFile(blocked), "x");
}

TEST(AuditLog, IntentAlwaysPrecedesItsOutcome) {
    TemporaryDirectory dir;
    IoPool io;
    AuditLog log(dir.path());
    constexpr int writers = 16;
    std::vector<std::future<void>> done;
    for (int i = 0; i < writers; ++i) {
        done.push_back(asio::co_spawn(
            io.executor(),
            [&log, i]() -> asio::awaitable<void> {
                const std::string session = "s" + std::to_string(i);
                auto intent = log.recordIntent(entry(AuditKind::sendText, session));
                auto recorded = co_await std::move(intent);
                if (!recorded) co_return;
                auto outcome = log.recordOutcome(entry(AuditKind::sendText, session, "ok"));
                co_await std::move(outcome);
            },
            asio::use_future));
    }
    for (auto& d : done) d.get();
    const auto all = io.run([&]() { return log.entries(); });
    ASSERT_EQ(all.size(), 2u * writers);
    for (int i = 0; i < writers; ++i) {
        const std::string session = "s" + std::to_string(i);
        std::vector<std::string> results;
        for (const auto& e : all)
            if (e.sessionId == session) results.push_back(e.result);
        EXPECT_EQ(results, (std::vector<std::string>{"requested", "ok"})) << session;
    }
}

TEST(AuditLog, SettleWaitsForQueuedWork) {
    TemporaryDirectory dir;
    const auto blocked = std::filesystem::path(dir.path()) / "blocked";
    std::ofstream(blocked) << "x";
    IoPool io;
    std::latch release(1);
    std::latch entered(1);
    // A failing outcome calls the log on the queue; holding it there keeps the queue busy.
    AuditLog log(blocked, [&](std::string_view) {
        entered.count_down();
        release.wait();
    });
    EXPECT_TRUE(log.settle(1s));  // idle

    auto outcome = asio::co_spawn(io.executor(), log.recordOutcome(entry(AuditKind::push, "s")), asio::use_future);
    entered.wait();
    EXPECT_FALSE(log.settle(50ms));
    release.count_down();
    EXPECT_TRUE(log.settle(10s));
    outcome.get();
    EXPECT_EQ(log.unrecordedOutcomes(), 1);
}

}  // namespace
}  // namespace nuvik::host
