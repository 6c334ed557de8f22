#include <gtest/gtest.h>

#include "Streams/StreamRig.hpp"
#include "Streams/SubscriptionStreams.hpp"
#include "Streams/TranscriptStream.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::AsyncGate;
using testing::caseName;
using testing::entry;
using testing::Entries;
using testing::eventually;
using testing::readableRow;
using testing::StreamRig;

struct TranscriptRig : StreamRig {
    testing::EventLog log;
    TranscriptStream stream;

    explicit TranscriptRig(std::vector<SessionSummary> rows = {readableRow("a")}, std::string id = "tmux:a")
        : StreamRig(std::move(rows)),
          stream(id, registry, outbox, 1s, clock, [this](std::string_view line) { log.add(std::string(line)); }) {}

    // One read and its handling, as run() does them.
    bool step() {
        return pool.run([this]() -> asio::awaitable<bool> {
            auto reading = stream.read();
            auto read = co_await std::move(reading);
            auto handling = stream.handle(std::move(read));
            co_return co_await std::move(handling);
        });
    }
    void answer(SourceResult<Entries> entries) { source->answerTranscript(std::move(entries)); }
    void fail() { answer(std::unexpected(SourceFailure(SourceError::commandFailed("broken")))); }
};

const serverframe::transcript& transcriptOf(const ServerFrame& frame) {
    return std::get<serverframe::transcript>(frame);
}

TEST(TranscriptStream, ReplacesFirstThenAppendsOnlyNewEntries) {
    TranscriptRig rig;
    const std::string hash = TranscriptStream::hash("tmux:a");
    EXPECT_EQ(hash.size(), 12u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);

    rig.answer(Entries{});
    EXPECT_TRUE(rig.step());
    auto frames = rig.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(transcriptOf(frames[0]), (serverframe::transcript{"tmux:a", {}, true}));
    EXPECT_EQ(rig.log.events(), std::vector<std::string>{"transcript " + hash + ": replace=true entries=0 frames=1 bytes=" +
                                                         std::to_string(Outbox::encode(frames[0])->size())});
    rig.log.clear();

    const auto ten = testing::entries(10);
    rig.answer(ten);
    EXPECT_TRUE(rig.step());
    EXPECT_EQ(transcriptOf(rig.frames().at(0)).entries, ten);
    rig.log.clear();

    // Unchanged: nothing. Grown: only the two new entries, no log line.
    EXPECT_TRUE(rig.step());
    EXPECT_TRUE(rig.frames().empty());
    auto twelve = ten;
    twelve.push_back(entry("n1"));
    twelve.push_back(entry("n2"));
    rig.answer(twelve);
    EXPECT_TRUE(rig.step());
    frames = rig.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(transcriptOf(frames[0]), (serverframe::transcript{"tmux:a", {entry("n1"), entry("n2")}, false}));
    EXPECT_TRUE(rig.log.events().empty());

    // A changed entry replaces everything.
    twelve[3].text = "tool result arrived";
    rig.answer(twelve);
    EXPECT_TRUE(rig.step());
    frames = rig.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(transcriptOf(frames[0]), (serverframe::transcript{"tmux:a", twelve, true}));
}

TEST(TranscriptStream, AGrowthAboveOneMebibyteIsSentAsAReplacementOfTheNewest) {
    TranscriptRig rig;
    rig.answer(testing::entries(2));
    EXPECT_TRUE(rig.step());
    rig.frames();
    auto grown = testing::entries(2);
    const auto big = testing::entries(120, "big", 10'000);  // about 1.2 MB
    grown.insert(grown.end(), big.begin(), big.end());
    rig.answer(grown);
    EXPECT_TRUE(rig.step());
    auto frames = rig.frames();
    ASSERT_GE(frames.size(), 4u);
    Entries carried;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(transcriptOf(frames[i]).replace, i == 0);
        EXPECT_LE(Outbox::encode(frames[i])->size(), 262'144u);
        for (const auto& e : transcriptOf(frames[i]).entries) carried.push_back(e);
    }
    EXPECT_EQ(carried, SubscriptionStreams::newest(grown, 1'048'576));
    EXPECT_LT(carried.size(), grown.size());
}

TEST(TranscriptStream, ReportsTheThirdFailureOnceAndRecoversWithAReplacement) {
    TranscriptRig rig;
    rig.answer(Entries{entry("1")});
    EXPECT_TRUE(rig.step());
    rig.frames();
    rig.log.clear();

    rig.fail();
    EXPECT_TRUE(rig.step());
    EXPECT_TRUE(rig.step());
    EXPECT_TRUE(rig.frames().empty());
    EXPECT_TRUE(rig.step());
    auto frames = rig.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(std::get<serverframe::transcriptUnavailable>(frames[0])._0,
              (TranscriptUnavailable{"tmux:a", WireError(WireErrorCode::adapterFailed,
                                                          "The host could not read this conversation. It keeps trying.")}));
    const std::string hash = TranscriptStream::hash("tmux:a");
    EXPECT_EQ(rig.log.events(), std::vector<std::string>{"transcript " + hash + ": unavailable kind=SourceError failures=3"});
    EXPECT_TRUE(rig.step());
    EXPECT_TRUE(rig.frames().empty());

    // The same entries as before come back as a replacement: the client's copy is not trusted.
    rig.log.clear();
    rig.answer(Entries{entry("1")});
    EXPECT_TRUE(rig.step());
    frames = rig.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(transcriptOf(frames[0]), (serverframe::transcript{"tmux:a", {entry("1")}, true}));
    ASSERT_EQ(rig.log.events().size(), 1u);
    EXPECT_TRUE(rig.log.events()[0].ends_with(" (recovered)"));

    // Two failures then success: nothing reported.
    rig.fail();
    EXPECT_TRUE(rig.step());
    EXPECT_TRUE(rig.step());
    rig.answer(Entries{entry("1")});
    EXPECT_TRUE(rig.step());
    rig.fail();
    EXPECT_TRUE(rig.step());
    EXPECT_TRUE(rig.frames().empty());
}

TEST(TranscriptStream, SessionsWithoutTranscriptAreToldOnceOrShownEmpty) {
    auto gemini = testing::sourceRow("g", testing::at(0), SessionState::idle(), SessionCapabilities::readScreen);
    gemini.agent = "gemini";
    auto pi = testing::sourceRow("p", testing::at(0), SessionState::idle(), SessionCapabilities::readScreen);
    pi.agent = "Pi";
    auto claude = testing::sourceRow("c", testing::at(0), SessionState::idle(), SessionCapabilities::readScreen);
    struct Case {
        std::string id;
        std::string expected;
    };
    for (const Case& c : {Case{"tmux:g", "transcript"}, Case{"tmux:p", "transcript"},
                         Case{"tmux:c", "transcriptUnavailable"}}) {
        SCOPED_TRACE(c.id);
        TranscriptRig rig({gemini, pi, claude}, c.id);
        EXPECT_TRUE(rig.step());
        EXPECT_TRUE(rig.step());
        auto frames = rig.frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(caseName(frames[0]), c.expected);
        if (c.expected == "transcript")
            EXPECT_EQ(transcriptOf(frames[0]), (serverframe::transcript{c.id, {}, true}));
        else
            EXPECT_EQ(std::get<serverframe::transcriptUnavailable>(frames[0])._0.error,
                      WireError(WireErrorCode::notSupported, "This session has no transcript right now."));
    }
}

TEST(TranscriptStream, AGoneSessionEndsTheStreamWithOneError) {
    TranscriptRig rig;
    rig.answer(Entries{entry("1")});
    rig.source->setRows({});
    rig.refreshAll();
    auto task = rig.spawn([&rig]() { return rig.stream.run(); });
    ASSERT_TRUE(eventually([&] { return task->isFinished(); }));
    auto frames = rig.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(std::get<serverframe::error>(frames[0])._0,
              WireError(WireErrorCode::unknownSession, "The session is gone"));
}

TEST(TranscriptStream, ASlowReadIsReportedWhileItGoesOn) {
    TranscriptRig rig;
    auto gate = std::make_shared<AsyncGate>();
    rig.source->holdTranscripts(gate);
    rig.answer(Entries{entry("1")});
    auto task = rig.spawn([&rig]() { return rig.stream.run(); });
    ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }));
    rig.advanceWhenSleeping(20s);
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 1; }));
    auto frames = rig.frames();
    EXPECT_EQ(std::get<serverframe::transcriptUnavailable>(frames.at(0))._0.error,
              WireError(WireErrorCode::adapterFailed,
                        "Reading this conversation is taking too long. The host keeps trying."));
    rig.source->holdTranscripts(nullptr);
    gate->open();
    // The late read replaces.
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 1; }));
    frames = rig.frames();
    EXPECT_EQ(transcriptOf(frames.at(0)), (serverframe::transcript{"tmux:a", {entry("1")}, true}));
    // Then it reads again once per interval.
    rig.advanceWhenSleeping(1s);
    ASSERT_TRUE(eventually([&] { return rig.source->transcriptReads() == 2; }));
    task->cancel();
    ASSERT_TRUE(eventually([&] { return task->isFinished(); }));
    EXPECT_TRUE(rig.frames().empty());
}

}  // namespace
}  // namespace nuvik::host
