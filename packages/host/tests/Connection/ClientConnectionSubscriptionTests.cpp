#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/HostConfig.hpp"
#include "Connection/ConnectionRig.hpp"
#include "Connection/HelloedClient.hpp"
#include "Registry/RegistryTestSources.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using testing::at;
using testing::ConnectionRig;
using testing::errorFrame;
using testing::eventually;
using testing::HelloedClient;
using testing::sourceRow;
using testing::TestSource;
using Caps = SessionCapabilities;

// Counts the screen and transcript reads per session; every screen differs,
// so each read is worth a frame.
class ReadCountingSource : public TestSource {
public:
    using TestSource::TestSource;

    int screens(const std::string& rawID) const { return count(screens_, rawID); }
    int transcripts(const std::string& rawID) const { return count(transcripts_, rawID); }

    boost::asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> screen(std::string sessionID) override {
        ScreenSnapshot snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot.vt = "screen " + std::to_string(++screens_[sessionID]);
        }
        co_return std::optional<ScreenSnapshot>(std::move(snapshot));
    }
    boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> transcript(std::string sessionID,
                                                                                 int) override {
        {
            std::lock_guard lock(mutex_);
            ++transcripts_[sessionID];
        }
        co_return std::vector<TranscriptEntry>{};
    }

private:
    int count(const std::map<std::string, int>& counts, const std::string& rawID) const {
        std::lock_guard lock(mutex_);
        auto found = counts.find(rawID);
        return found == counts.end() ? 0 : found->second;
    }

    mutable std::mutex mutex_;
    std::map<std::string, int> screens_;
    std::map<std::string, int> transcripts_;
};

SessionSummary readableRow(std::string rawID) {
    return sourceRow(std::move(rawID), at(1), SessionState::idle(),
                     Caps::sendText | Caps::readScreen | Caps::readTranscript);
}

struct SubscriptionRig : ConnectionRig {
    std::shared_ptr<ReadCountingSource> source;

    explicit SubscriptionRig(int sessions = 2) {
        pair("dev-1");
        // One pace for every stream: a clock step that lets one read lets all.
        config->transcriptInterval = config->screenInterval;
        std::vector<SessionSummary> rows;
        for (int i = 0; i < sessions; ++i) rows.push_back(readableRow("r" + std::to_string(i)));
        source = std::make_shared<ReadCountingSource>("s", rows);
        registryRig.pool.run([r = registryRig.registry, s = source]() { return r->register_(s); });
        registryRig.refreshAll();
    }

    // Moves the clock one screen interval on, until `polled` has read again:
    // a stream that still runs has had its chance to read as well.
    void pollOnce(const std::string& polled) {
        const int before = source->screens(polled);
        ASSERT_TRUE(eventually([&] {
            clock->advance(std::chrono::duration_cast<DurationClock::Duration>(config->screenInterval));
            return source->screens(polled) > before;
        }));
    }
};

int framesOf(const std::vector<ServerFrame>& frames, std::string_view caseName, const std::string& sessionId) {
    int n = 0;
    for (const auto& frame : frames) {
        if (frame.caseName() != caseName) continue;
        if (const auto* screen = std::get_if<serverframe::screen>(&frame)) n += screen->_0.sessionId == sessionId;
        if (const auto* transcript = std::get_if<serverframe::transcript>(&frame))
            n += transcript->sessionId == sessionId;
    }
    return n;
}

TEST(SessionSubscriptions, AScreenIsFollowedUntilUnsubscribedAndTheConnectionsEndStopsTheRest) {
    SubscriptionRig rig;
    HelloedClient client(rig, "dev-1");
    EXPECT_TRUE(client.exchange({clientframe::subscribe{"s:r0", false, true}, clientframe::subscribe{"s:r1", false, true}})
                    .empty());
    ASSERT_TRUE(eventually([&] { return rig.source->screens("r0") > 0 && rig.source->screens("r1") > 0; }));
    ASSERT_TRUE(eventually([&] {
        auto frames = client.socket().frames();
        return framesOf(frames, "screen", "s:r0") > 0 && framesOf(frames, "screen", "s:r1") > 0;
    }));

    EXPECT_TRUE(client.exchange(clientframe::unsubscribe{"s:r0"}).empty());
    const int stopped = rig.source->screens("r0");
    for (int i = 0; i < 3; ++i) rig.pollOnce("r1");
    EXPECT_EQ(rig.source->screens("r0"), stopped);
    EXPECT_EQ(rig.source->transcripts("r0"), 0);  // screen only: no transcript stream
    // The client's destructor ends the connection, which must cancel r1's
    // stream to finish at all.
}

TEST(SessionSubscriptions, TheFlagsChooseTheStreamsAndAResubscribeReplacesThem) {
    SubscriptionRig rig;
    HelloedClient client(rig, "dev-1");
    EXPECT_TRUE(client.exchange(clientframe::subscribe{"s:r0", true, false}).empty());
    ASSERT_TRUE(eventually([&] { return framesOf(client.socket().frames(), "transcript", "s:r0") > 0; }));
    EXPECT_GT(rig.source->transcripts("r0"), 0);
    EXPECT_EQ(rig.source->screens("r0"), 0);

    // Now the screen alone: the transcript stream stops, the screen starts.
    EXPECT_TRUE(client.exchange(clientframe::subscribe{"s:r0", false, true}).empty());
    ASSERT_TRUE(eventually([&] { return rig.source->screens("r0") > 0; }));
    const int transcriptReads = rig.source->transcripts("r0");
    for (int i = 0; i < 3; ++i) rig.pollOnce("r0");
    EXPECT_EQ(rig.source->transcripts("r0"), transcriptReads);

    // Neither flag: only the old subscription is cleared.
    EXPECT_TRUE(client.exchange(clientframe::subscribe{"s:r0", false, false}).empty());
    const int screenReads = rig.source->screens("r0");
    EXPECT_TRUE(client.exchange(clientframe::subscribe{"s:r1", false, true}).empty());
    for (int i = 0; i < 3; ++i) rig.pollOnce("r1");
    EXPECT_EQ(rig.source->screens("r0"), screenReads);
}

TEST(SessionSubscriptions, UnknownSessionsAreRefusedWithTheIdCutTo100Characters) {
    SubscriptionRig rig;
    HelloedClient client(rig, "dev-1");
    std::string longId, cut;
    for (int i = 0; i < 150; ++i) longId += "e\u0301";
    for (int i = 0; i < 100; ++i) cut += "e\u0301";
    EXPECT_EQ(client.exchange({clientframe::subscribe{longId, true, true}, clientframe::subscribe{"s:zz", false, false}}),
              (std::vector<ServerFrame>{errorFrame(WireErrorCode::unknownSession, "No session " + cut),
                                        errorFrame(WireErrorCode::unknownSession, "No session s:zz")}));

    // A session that went away loses its subscription on the next subscribe.
    EXPECT_TRUE(client.exchange(clientframe::subscribe{"s:r0", false, true}).empty());
    ASSERT_TRUE(eventually([&] { return rig.source->screens("r0") > 0; }));
    rig.source->setRows({readableRow("r1")});
    rig.registryRig.refreshAll();
    EXPECT_EQ(client.exchange(clientframe::subscribe{"s:r0", false, true}),
              std::vector<ServerFrame>{errorFrame(WireErrorCode::unknownSession, "No session s:r0")});
}

TEST(SessionSubscriptions, AtMostSixteenSessionsAreSubscribedAtOnce) {
    SubscriptionRig rig(18);
    HelloedClient client(rig, "dev-1");
    const ServerFrame tooMany = errorFrame(WireErrorCode::notSupported, "Too many subscriptions");
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(client.exchange(clientframe::subscribe{"s:r" + std::to_string(i), true, false}).empty()) << i;
    EXPECT_EQ(client.exchange(clientframe::subscribe{"s:r16", false, true}), std::vector<ServerFrame>{tooMany});
    EXPECT_EQ(rig.source->screens("r16"), 0);
    // One of the sixteen may change what it streams: its own entry goes first.
    EXPECT_TRUE(client.exchange(clientframe::subscribe{"s:r3", true, true}).empty());

    // Entries stay while their streams have ended by themselves.
    rig.source->setRows({readableRow("r16"), readableRow("r17")});
    rig.registryRig.refreshAll();
    EXPECT_EQ(client.exchange(clientframe::subscribe{"s:r16", false, true}), std::vector<ServerFrame>{tooMany});

    // Unsubscribing, or subscribing to nothing, frees a place.
    EXPECT_TRUE(client.exchange({clientframe::unsubscribe{"s:r0"}, clientframe::subscribe{"s:r16", false, true}}).empty());
    EXPECT_EQ(client.exchange(clientframe::subscribe{"s:r17", false, true}), std::vector<ServerFrame>{tooMany});
    rig.source->setRows({readableRow("r1"), readableRow("r16"), readableRow("r17")});
    rig.registryRig.refreshAll();
    EXPECT_TRUE(client.exchange({clientframe::subscribe{"s:r1", false, false}, clientframe::subscribe{"s:r17", false, true}})
                    .empty());
    ASSERT_TRUE(eventually([&] { return rig.source->screens("r16") > 0 && rig.source->screens("r17") > 0; }));
}

}  // namespace
}  // namespace nuvik::host
