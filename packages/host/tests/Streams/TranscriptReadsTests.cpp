#include <future>

#include <gtest/gtest.h>

#include "Streams/StreamRig.hpp"
#include "Streams/TranscriptReads.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using testing::AsyncGate;
using testing::entry;
using testing::Entries;
using testing::eventually;
using testing::readableRow;
using testing::StreamRig;
using Result = TranscriptReads::Result;

struct ReadsRig : StreamRig {
    using StreamRig::StreamRig;
    std::future<Result> startRead(std::string id) {
        auto reads = registry->transcriptReads();
        return asio::co_spawn(pool.executor(), reads->read(id, registry), asio::use_future);
    }
    // A read whose task the test cancels.
    struct Cancellable {
        std::shared_ptr<ConnectionTask> task;
        std::shared_ptr<std::promise<Result>> result = std::make_shared<std::promise<Result>>();
    };
    Cancellable startCancellable(std::string id) {
        Cancellable read;
        auto reads = registry->transcriptReads();
        auto r = registry;
        auto promise = read.result;
        read.task = spawn([reads, r, id, promise]() -> asio::awaitable<void> {
            auto reading = reads->read(id, r);
            auto result = co_await std::move(reading);
            promise->set_value(std::move(result));
        });
        return read;
    }
};

TEST(TranscriptReads, ConcurrentReadersShareOneSourceReadAndGetCutTexts) {
    ReadsRig rig({readableRow("a")});
    auto gate = std::make_shared<AsyncGate>();
    rig.source->holdTranscripts(gate);
    const Entries list{entry("1", "short"), entry("2", std::string(20'000, 'w'))};
    rig.source->answerTranscript(list);

    auto reads = rig.registry->transcriptReads();
    auto first = rig.startRead("tmux:a");
    auto second = rig.startRead("tmux:a");
    ASSERT_TRUE(eventually([&] { return gate->waiting() == 1 && reads->readers("tmux:a") == 2; }));
    auto third = rig.startRead("tmux:a");
    // Every reader has joined before the read may finish.
    ASSERT_TRUE(eventually([&] { return reads->readers("tmux:a") == 3; }));
    gate->open();

    Entries cut = list;
    cut[1].text = std::string(16'383, 'w') + "\u2026";
    for (auto* f : {&first, &second, &third}) EXPECT_EQ(f->get(), Result(TranscriptReads::Entries{cut}));
    EXPECT_EQ(rig.source->transcriptReads(), 1);

    // Results are not kept: the next reader reads anew.
    EXPECT_EQ(rig.startRead("tmux:a").get(), Result(TranscriptReads::Entries{cut}));
    EXPECT_EQ(rig.source->transcriptReads(), 2);
}

TEST(TranscriptReads, FailuresAreNamedWithoutTheirMessages) {
    auto plain = testing::sourceRow("plain", testing::at(0), SessionState::idle(), SessionCapabilities::sendText);
    ReadsRig rig({readableRow("a"), plain});
    EXPECT_EQ(rig.startRead("tmux:zz").get(), Result(TranscriptReads::Gone{}));
    EXPECT_EQ(rig.startRead("tmux:plain").get(), Result(TranscriptReads::NotSupported{}));
    rig.source->answerTranscript(std::unexpected(SourceFailure(SourceError::commandFailed("secret detail"))));
    EXPECT_EQ(rig.startRead("tmux:a").get(), Result(TranscriptReads::Failed{"SourceError"}));
    rig.source->answerTranscript(std::unexpected(SourceFailure(SourceError::unknownSession("a"))));
    EXPECT_EQ(rig.startRead("tmux:a").get(), Result(TranscriptReads::Gone{}));
}

TEST(TranscriptReads, TheLastReaderLeavingCancelsTheSharedRead) {
    ReadsRig rig({readableRow("a")});
    auto gate = std::make_shared<AsyncGate>();
    rig.source->holdTranscripts(gate);
    rig.source->answerTranscript(Entries{entry("1")});

    auto leaving = rig.startCancellable("tmux:a");
    auto staying = rig.startCancellable("tmux:a");
    ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }));
    leaving.task->cancel();
    EXPECT_EQ(leaving.result->get_future().get(), Result(TranscriptReads::Cancelled{}));
    staying.task->cancel();
    auto stayed = staying.result->get_future();
    EXPECT_EQ(stayed.get(), Result(TranscriptReads::Cancelled{}));

    // Joining the abandoned read before it ends gives Cancelled, though the source answers.
    EXPECT_EQ(rig.registry->transcriptReads()->pendingReads(), 1u);
    auto late = rig.startRead("tmux:a");
    gate->open();
    EXPECT_EQ(late.get(), Result(TranscriptReads::Cancelled{}));
    ASSERT_TRUE(eventually([&] { return rig.registry->transcriptReads()->pendingReads() == 0; }));
    EXPECT_EQ(rig.startRead("tmux:a").get(), Result(TranscriptReads::Entries{{entry("1")}}));
}

TEST(SessionRegistryTranscripts, RelativeToolPathsBecomeAbsoluteUnderTheSessionFolder) {
    auto withFolder = readableRow("a");
    withFolder.cwd = "/Users/a/p";
    auto relativeFolder = readableRow("b");
    relativeFolder.cwd = "p";
    auto noFolder = readableRow("c");
    StreamRig rig({withFolder, relativeFolder, noFolder});
    auto tool = entry("t", "edit", TranscriptEntry::Role::tool);
    tool.toolFilePaths = std::vector<std::string>{"src/x.txt", "../y", "/etc/z", "~/w", "./a/../b//c"};
    const auto plain = entry("p");
    rig.source->answerTranscript(Entries{tool, plain});

    auto read = [&](std::string id) {
        return rig.pool.run([r = rig.registry, id]() { return r->transcript(id, 200); });
    };
    auto absolute = read("tmux:a");
    ASSERT_TRUE(absolute);
    ASSERT_EQ(absolute->size(), 2u);
    EXPECT_EQ((*absolute)[0].toolFilePaths,
              (std::vector<std::string>{"/Users/a/p/src/x.txt", "/Users/a/y", "/etc/z", "~/w", "/Users/a/p/b/c"}));
    EXPECT_EQ((*absolute)[1], plain);
    for (std::string id : {"tmux:b", "tmux:c"}) {
        SCOPED_TRACE(id);
        auto unchanged = read(id);
        ASSERT_TRUE(unchanged);
        EXPECT_EQ(*unchanged, (Entries{tool, plain}));
    }
}

TEST(SessionRegistryTranscripts, RowsThatReadTranscriptsOfferPages) {
    auto plain = testing::sourceRow("plain", testing::at(0), SessionState::idle(), SessionCapabilities::sendText);
    StreamRig rig({readableRow("a"), plain});
    EXPECT_TRUE(rig.session("tmux:a")->capabilities.contains(SessionCapabilities::readTranscriptPages));
    EXPECT_FALSE(rig.session("tmux:plain")->capabilities.contains(SessionCapabilities::readTranscriptPages));
}

}  // namespace
}  // namespace nuvik::host
