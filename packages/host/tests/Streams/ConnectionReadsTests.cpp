#include <gtest/gtest.h>

#include "Connection/ClientConnection.hpp"
#include "Connection/ConnectionServices.hpp"
#include "Streams/StreamRig.hpp"

namespace nuvik::host {
namespace {

using testing::AsyncGate;
using testing::at;
using testing::entry;
using testing::Entries;
using testing::eventually;
using testing::readableRow;
using testing::StreamRig;

SessionSummary withSubagent(std::string rawID, std::string subagentID) {
    auto row = readableRow(std::move(rawID));
    SubagentSummary subagent;
    subagent.id = std::move(subagentID);
    subagent.title = "Review";
    row.subagents = std::vector<SubagentSummary>{subagent};
    return row;
}

struct ReadsConnectionRig : StreamRig {
    std::shared_ptr<ConnectionServices> services = std::make_shared<ConnectionServices>();
    std::shared_ptr<ClientConnection> connection;

    explicit ReadsConnectionRig(std::vector<SessionSummary> rows) : StreamRig(std::move(rows)) {
        services->registry = registry;
        services->clock = clock;
        connection = ClientConnection::make(pool.executor(), services, "device", outbox);
    }
    void subagent(std::string requestId, std::string sessionId, std::string subagentId) {
        pool.run([c = connection, requestId, sessionId, subagentId]() {
            return c->readSubagent(requestId, sessionId, subagentId);
        });
    }
    void page(std::string requestId, std::optional<std::string> before = std::nullopt) {
        auto c = connection;
        pool.run([c, requestId, before]() -> boost::asio::awaitable<void> {
            c->readTranscriptPage(requestId, "tmux:a", before);
            co_return;
        });
    }
};

serverframe::writeResult resultOf(const ServerFrame& frame) { return std::get<serverframe::writeResult>(frame); }

TEST(SubagentReads, AnswersWithTheTranscriptThenAResult) {
    const std::string longID = std::string(64, 's') + std::string(16, 't');
    ReadsConnectionRig rig({withSubagent("a", std::string(64, 's'))});
    rig.source->answerSubagents(Entries{entry("1", std::string(50'000, 'w'))});
    const std::string longRequest(300, 'r');
    rig.subagent(longRequest, "tmux:a", longID);
    auto frames = rig.frames();
    ASSERT_EQ(frames.size(), 2u);
    const auto& transcript = std::get<serverframe::subagentTranscript>(frames[0])._0;
    EXPECT_EQ(transcript.sessionId, "tmux:a");
    EXPECT_EQ(transcript.subagentId, longID);
    ASSERT_EQ(transcript.entries.size(), 1u);
    EXPECT_EQ(transcript.entries[0].text, std::string(16'383, 'w') + "\u2026");
    EXPECT_EQ(resultOf(frames[1]), (serverframe::writeResult{std::string(128, 'r'), std::nullopt}));
    EXPECT_EQ(rig.source->calls(), std::vector<std::string>{"subagent a " + std::string(64, 's') + " 200"});
}

TEST(SubagentReads, RefusalsAreOneResultWithTheirTexts) {
    ReadsConnectionRig rig({withSubagent("a", "s1")});
    struct Case {
        std::string session;
        std::string subagent;
        WireErrorCode code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"tmux:a", "other", WireErrorCode::unknownSession, "No such subagent in this session"},
        {"tmux:a", "s1", WireErrorCode::notSupported, ClientConnection::wireError(SourceFailure(SourceError::notSupported())).message},
        {"tmux:zz", "s1", WireErrorCode::unknownSession,
         ClientConnection::wireError(SourceFailure(SourceError::unknownSession("tmux:zz"))).message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session + " " + c.subagent);
        rig.subagent("req", c.session, c.subagent);
        auto frames = rig.frames();
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_TRUE(resultOf(frames[0]).error);
        EXPECT_EQ(resultOf(frames[0]).error->code, c.code);
        EXPECT_EQ(resultOf(frames[0]).error->message, c.message);
        EXPECT_EQ(resultOf(frames[0]).requestId, "req");
    }
}

TEST(SubagentReads, DropsTheOldestEighthUntilTheFrameFits) {
    const auto list = testing::entries(200, "e", 4096);
    auto frame = ClientConnection::subagentFrame("tmux:a", "s1", list);
    const auto& kept = std::get<serverframe::subagentTranscript>(frame)._0.entries;
    // 200 -> 175 -> 154 -> 135 -> 119 -> 105 -> 92 -> 81 -> 71 -> 63 entries.
    EXPECT_EQ(kept.size(), 63u);
    EXPECT_EQ(kept.back().id, "e199");
    EXPECT_LE(Outbox::encode(frame)->size(), 261'120u);

    auto hopeless = ClientConnection::subagentFrame("tmux:a", "s1", {entry(std::string(300'000, 'i'))});
    EXPECT_TRUE(std::get<serverframe::subagentTranscript>(hopeless)._0.entries.empty());
}

TEST(TranscriptPageRequests, AnswersAPageThenAResultUnderTheCutRequestId) {
    ReadsConnectionRig rig({readableRow("a")});
    rig.source->answerTranscript(testing::entries(3));
    rig.page(std::string(300, 'p'));
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 2; }));
    auto frames = rig.frames();
    const auto& page = std::get<serverframe::transcriptPage>(frames[0])._0;
    EXPECT_EQ(page.requestId, std::string(128, 'p'));
    EXPECT_EQ(page.entries, testing::entries(3));
    EXPECT_FALSE(page.hasEarlier);
    EXPECT_EQ(resultOf(frames[1]), (serverframe::writeResult{std::string(128, 'p'), std::nullopt}));
    ASSERT_TRUE(eventually([&] { return rig.services->pageReads->running() == 0; }));

    rig.page("gone", "missing");
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 1; }));
    frames = rig.frames();
    EXPECT_EQ(resultOf(frames[0]).error,
              WireError(WireErrorCode::notSupported, "Those messages are no longer in this conversation's transcript."));
    ASSERT_TRUE(eventually([&] { return rig.services->pageReads->running() == 0; }));
}

TEST(TranscriptPageRequests, RefusesASecondReadOfTheSessionAndTheThirteenthRequest) {
    ReadsConnectionRig rig({readableRow("a")});
    const WireError busy(WireErrorCode::rateLimited, "Too many reads. Try again in a moment.");
    auto gate = std::make_shared<AsyncGate>();
    rig.source->holdTranscripts(gate);
    rig.page("first");
    ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }));
    rig.page("second");
    auto frames = rig.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(resultOf(frames[0]), (serverframe::writeResult{"second", busy}));
    rig.source->holdTranscripts(nullptr);
    gate->open();
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 2; }));
    rig.frames();
    ASSERT_TRUE(eventually([&] { return rig.services->pageReads->running() == 0; }));

    // Two were counted; ten more are allowed within the window, the thirteenth is not.
    for (int i = 0; i < 10; ++i) {
        rig.page("r" + std::to_string(i));
        ASSERT_TRUE(eventually([&] { return rig.services->pageReads->running() == 0; }));
    }
    rig.frames();
    rig.page("thirteenth");
    frames = rig.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(resultOf(frames[0]), (serverframe::writeResult{"thirteenth", busy}));

    // Four running reads on the host is the most.
    TranscriptPageReads reads;
    for (std::string id : {"a", "b", "c", "d"}) EXPECT_TRUE(reads.begin(id));
    EXPECT_FALSE(reads.begin("e"));
    reads.end("a");
    EXPECT_TRUE(reads.begin("e"));
    EXPECT_FALSE(reads.begin("e"));
}

}  // namespace
}  // namespace nuvik::host
