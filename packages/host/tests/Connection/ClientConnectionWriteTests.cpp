#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Connection/ConnectionRig.hpp"
#include "Registry/RegistryTestSources.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::AsyncGate;
using testing::ConnectionRig;
using testing::eventually;

const Date auditTime = *DateCoding::parse("2026-01-05T09:30:00Z");

// A write action that counts its runs and ends as told.
struct Action {
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

    ClientConnection::WriteAction succeeding() const {
        return [runs = runs]() -> asio::awaitable<SourceResult<void>> {
            ++*runs;
            co_return SourceResult<void>{};
        };
    }
    ClientConnection::WriteAction failing(SourceFailure failure) const {
        return [runs = runs, failure]() -> asio::awaitable<SourceResult<void>> {
            ++*runs;
            co_return std::unexpected(failure);
        };
    }
    ClientConnection::WriteAction throwing() const {
        return [runs = runs]() -> asio::awaitable<SourceResult<void>> {
            ++*runs;
            throw std::runtime_error("boom");
            co_return SourceResult<void>{};
        };
    }
    ClientConnection::WriteAction heldAt(std::shared_ptr<AsyncGate> gate, SourceFailure failure) const {
        return [runs = runs, gate, failure]() -> asio::awaitable<SourceResult<void>> {
            ++*runs;
            auto waiting = gate->wait();
            co_await std::move(waiting);
            co_return std::unexpected(failure);
        };
    }
    int count() const { return *runs; }
};

struct WriteRig : ConnectionRig {
    std::shared_ptr<Outbox> outbox = Outbox::make({});
    std::shared_ptr<ClientConnection> connection;

    WriteRig() {
        pair("dev-1");
        connection = ClientConnection::make(pool.executor(), services(), "dev-1", outbox);
    }

    // Runs one write and returns every frame it queued.
    std::vector<ServerFrame> write(std::shared_ptr<ClientConnection> on, std::string requestId, std::string sessionId,
                                   ClientConnection::WriteAction action, AuditKind kind = AuditKind::sendText,
                                   std::int64_t bytes = 5, std::optional<std::string> detail = std::nullopt) {
        pool.run([=]() { return on->write(requestId, sessionId, kind, bytes, detail, action); });
        return taken(on->outbox());
    }
    std::vector<ServerFrame> write(std::string requestId, std::string sessionId, ClientConnection::WriteAction action,
                                   AuditKind kind = AuditKind::sendText, std::int64_t bytes = 5,
                                   std::optional<std::string> detail = std::nullopt) {
        return write(connection, std::move(requestId), std::move(sessionId), std::move(action), kind, bytes,
                     std::move(detail));
    }
    std::vector<ServerFrame> taken(const std::shared_ptr<Outbox>& from) {
        std::vector<ServerFrame> frames;
        while (from->waitingFrames() > 0) {
            auto text = pool.run([from]() { return from->next(); });
            frames.push_back(*WireCoding::decoder().decode<ServerFrame>(*text));
        }
        return frames;
    }
    AuditEntry line(std::string session, std::string result, AuditKind kind = AuditKind::sendText,
                    std::int64_t bytes = 5, std::optional<std::string> detail = std::nullopt) {
        return AuditEntry{auditTime, "dev-1", std::move(session), kind, bytes, std::move(result), std::move(detail)};
    }
};

std::vector<ServerFrame> result(std::string requestId, std::optional<WireError> error = std::nullopt) {
    return {serverframe::writeResult{std::move(requestId), std::move(error)}};
}

TEST(WriteAdmission, ASuccessfulWriteIsAuditedBeforeAndAfterAndAnsweredOnce) {
    WriteRig rig;
    auto sawIntent = std::make_shared<std::atomic<bool>>(false);
    auto audit = rig.audit->url();
    ClientConnection::WriteAction action = [sawIntent, audit]() -> asio::awaitable<SourceResult<void>> {
        *sawIntent = testing::readFile(audit).find("\"requested\"") != std::string::npos;
        co_return SourceResult<void>{};
    };
    EXPECT_EQ(rig.write("r1", "s:a", action, AuditKind::sendText, 12, "broadcast"), result("r1"));
    EXPECT_TRUE(*sawIntent);  // the intent was on disk before the action ran
    EXPECT_EQ(rig.auditLines(), (std::vector<AuditEntry>{rig.line("s:a", "requested", AuditKind::sendText, 12, "broadcast"),
                                                         rig.line("s:a", "ok", AuditKind::sendText, 12, "broadcast")}));
}

TEST(WriteAdmission, ARepeatedRequestIdRunsTheActionOnceAndRepeatsItsResult) {
    WriteRig rig;
    Action succeeded, failed;
    WireError stale(WireErrorCode::stalePrompt, "That prompt is no longer open");
    EXPECT_EQ(rig.write("ok", "s:a", succeeded.succeeding()), result("ok"));
    EXPECT_EQ(rig.write("ok", "s:a", succeeded.succeeding()), result("ok"));
    EXPECT_EQ(rig.write("bad", "s:a", failed.failing(SourceError::stalePrompt())), result("bad", stale));
    EXPECT_EQ(rig.write("bad", "s:a", failed.failing(SourceError::stalePrompt())), result("bad", stale));
    EXPECT_EQ(succeeded.count(), 1);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(rig.auditLines(), (std::vector<AuditEntry>{rig.line("s:a", "requested"), rig.line("s:a", "ok"),
                                                         rig.line("s:a", "requested"),
                                                         rig.line("s:a", "stalePrompt")}));
}

TEST(WriteAdmission, ARepeatOnAnotherConnectionWaitsForTheWriteInFlight) {
    WriteRig rig;
    auto second = ClientConnection::make(rig.pool.executor(), rig.services(), "dev-1", Outbox::make({}));
    auto gate = std::make_shared<AsyncGate>();
    Action action;
    SourceFailure failure = SourceError::unknownSession("s:a");
    auto first = asio::co_spawn(rig.pool.executor(),
                                rig.connection->write("r1", "s:a", AuditKind::sendKey, 0, std::nullopt,
                                                      action.heldAt(gate, failure)),
                                asio::use_future);
    ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }));
    auto repeat = asio::co_spawn(rig.pool.executor(),
                                 second->write("r1", "s:a", AuditKind::sendKey, 0, std::nullopt, action.succeeding()),
                                 asio::use_future);
    ASSERT_TRUE(eventually([&] { return rig.pool.run([g = rig.gate]() { return g->waitingRepeats(); }) == 1; }));
    gate->open();
    first.get();
    repeat.get();
    const auto expected = result("r1", WireError(WireErrorCode::unknownSession, "No such session"));
    EXPECT_EQ(rig.taken(rig.outbox), expected);
    EXPECT_EQ(rig.taken(second->outbox()), expected);
    EXPECT_EQ(action.count(), 1);
    EXPECT_EQ(rig.auditLines().size(), 2u);
}

TEST(WriteAdmission, TheSixthWriteToASessionWithinTenSecondsIsRateLimited) {
    WriteRig rig;
    Action action;
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(rig.write("r" + std::to_string(i), "s:a", action.succeeding()), result("r" + std::to_string(i)));
    const WireError limited(WireErrorCode::rateLimited, "At most 5 writes per 10 seconds per session");
    EXPECT_EQ(rig.write("r6", "s:a", action.succeeding()), result("r6", limited));
    EXPECT_EQ(action.count(), 5);
    auto lines = rig.auditLines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines.back(), rig.line("s:a", "rateLimited"));  // an outcome line, no intent

    // Not remembered: the same request runs once the window has passed.
    rig.clock->advance(10s);
    EXPECT_EQ(rig.write("r6", "s:a", action.succeeding()), result("r6"));
    EXPECT_EQ(action.count(), 6);
}

TEST(WriteAdmission, EchoesAndAuditsCutIdsWhileTheGateCountsTheWholeSessionId) {
    WriteRig rig;
    Action action;
    std::string longRequest, cutRequest;
    for (int i = 0; i < 200; ++i) longRequest += "e\u0301";
    for (int i = 0; i < 128; ++i) cutRequest += "e\u0301";
    const std::string shared(256, 's');
    const std::string first = shared + std::string(44, 'a'), second = shared + std::string(44, 'b');

    EXPECT_EQ(rig.write(longRequest, first, action.succeeding()), result(cutRequest));
    // The same first 128 characters are the same request.
    EXPECT_EQ(rig.write(cutRequest + "tail", first, action.succeeding()), result(cutRequest));
    for (int i = 2; i <= 5; ++i) rig.write("r" + std::to_string(i), first, action.succeeding());
    // Sessions that differ only after the audited 256 characters are limited apart.
    EXPECT_EQ(rig.write("other", second, action.succeeding()), result("other"));
    EXPECT_EQ(action.count(), 6);
    for (const auto& line : rig.auditLines()) EXPECT_EQ(line.sessionId, shared);
}

TEST(WriteAdmission, NothingRunsWhenTheIntentCannotBeRecorded) {
    WriteRig rig;
    std::filesystem::create_directories(rig.audit->url());  // not a file: appends fail
    Action action;
    WireError refusal(WireErrorCode::refused,
                      "The host could not record this action in its audit log, so it did not run it.", true);
    EXPECT_EQ(rig.write("r1", "s:a", action.succeeding()), result("r1", refusal));
    EXPECT_EQ(rig.write("r1", "s:a", action.succeeding()), result("r1", refusal));
    EXPECT_EQ(rig.write("r2", "s:a", action.succeeding(), AuditKind::paste), result("r2", refusal));
    EXPECT_EQ(action.count(), 0);
    auto messages = rig.auditMessages->events();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "nuvik-host: the audit log is unavailable; a sendText write was refused"),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "nuvik-host: the audit log is unavailable; a paste write was refused"),
              messages.end());
}

TEST(WriteAdmission, ARevokedDeviceIsRefusedWithoutAnIntent) {
    WriteRig rig;
    rig.revoke("dev-1");
    Action action;
    EXPECT_EQ(rig.write("r1", "s:a", action.succeeding()),
              result("r1", WireError(WireErrorCode::unauthorized, "This device was unpaired")));
    EXPECT_EQ(action.count(), 0);
    EXPECT_EQ(rig.auditLines(), std::vector<AuditEntry>{rig.line("s:a", "unauthorized")});
}

TEST(WriteAdmission, ACancelledConnectionRunsNoWrite) {
    WriteRig rig;
    rig.connection->cancel();
    Action action;
    EXPECT_EQ(rig.write("r1", "s:a", action.succeeding()),
              result("r1", WireError(WireErrorCode::adapterFailed, "The session source failed")));
    EXPECT_EQ(action.count(), 0);
    EXPECT_EQ(rig.auditLines(), std::vector<AuditEntry>{rig.line("s:a", "adapterFailed")});
}

TEST(WriteAdmission, FailuresOfTheActionAreToldInTheClientsTerms) {
    struct Case {
        std::string name;
        ClientConnection::WriteAction action;
        WireError expected;
    };
    Action action;
    WireError own(WireErrorCode::refused, "The recipient or its state changed.", true);
    own.resumeClaimToCancel = UUID::random();
    std::vector<Case> cases = {
        {"unknown session", action.failing(SourceError::unknownSession("s:a")),
         WireError(WireErrorCode::unknownSession, "No such session")},
        {"command failed", action.failing(SourceError::commandFailed("tmux exited 1")),
         WireError(WireErrorCode::adapterFailed, "The session source failed")},
        {"read only", action.failing(SourceError::readOnly("Reply on the Mac.")),
         WireError(WireErrorCode::notSupported, "Reply on the Mac.")},
        {"not supported", action.failing(SourceError::notSupported()),
         WireError(WireErrorCode::notSupported, "This session does not support that")},
        {"stale prompt", action.failing(SourceError::stalePrompt()),
         WireError(WireErrorCode::stalePrompt, "That prompt is no longer open")},
        {"wire error", action.failing(own), own},
        {"thrown", action.throwing(), WireError(WireErrorCode::adapterFailed, "The session source failed")},
    };
    WriteRig rig;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = "r" + std::to_string(n);
        // One session per case keeps clear of the rate limit.
        auto session = "s:" + std::to_string(n++);
        EXPECT_EQ(rig.write(request, session, c.action), result(request, c.expected));
        EXPECT_EQ(rig.auditLines().back(), rig.line(session, std::string(rawValue(c.expected.code))));
    }
    EXPECT_EQ(action.count(), static_cast<int>(cases.size()));
}

}  // namespace
}  // namespace nuvik::host
