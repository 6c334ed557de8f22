// Size grants on real keepers: only a keeper started for size control gives
// one, one holder at a time, and a grant dies with its keeper.
#include <gtest/gtest.h>

#include "Rezoze/KeeperRig.hpp"
#include "Rezoze/RezozeSource.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
using testing::IoPool;
using testing::KeeperRig;

const std::vector<std::string> sizeKeeper = {"nuvik-keeper", "--managed-shell", "--size-control"};

class RezozeSizeControlTest : public ::testing::Test {
protected:
    std::shared_ptr<RezozeSource> makeSource() {
        RezozeSource::Options options;
        options.path = rig.sessions();
        options.managedSize = true;
        source = RezozeSource::make(options);
        stream = source->changes();
        return source;
    }

    bool listedWith(const std::string& name, SessionCapabilities capability) {
        return testing::eventually([&] {
            auto rows = pool.run([&]() { return source->discover(); });
            if (!rows) return false;
            for (const auto& row : *rows)
                if (row.id == name && row.capabilities.contains(capability)) return true;
            last = *rows;
            return false;
        });
    }

    std::vector<SessionSummary> last;
    static WireError wire(const SourceFailure& failure) { return clientError(failure); }

    KeeperRig rig;
    IoPool pool;
    std::shared_ptr<RezozeSource> source;
    std::optional<ChangeStream> stream;
};

TEST_F(RezozeSizeControlTest, GrantResizesUntilTheKeeperRefusesTheSize) {
    makeSource();
    rig.start("sized", sizeKeeper);
    ASSERT_TRUE(listedWith("sized", SessionCapabilities::resize));

    auto grant = pool.run([&]() { return source->takeSize("sized"); });
    ASSERT_TRUE(grant) << wire(grant.error()).message;
    for (const auto& size : {std::pair{160, 64}, std::pair{1, 1}, std::pair{80, 24}}) {
        auto resized = pool.run([&]() { return (*grant)->resize(size.first, size.second); });
        EXPECT_TRUE(resized) << size.first << "x" << size.second;
    }
    // A size the keeper cannot apply surfaces as an expired grant.
    auto tooWide = pool.run([&]() { return (*grant)->resize(161, 24); });
    ASSERT_FALSE(tooWide);
    EXPECT_EQ(wire(tooWide.error()), SizeControlError::expired());
    EXPECT_EQ(wire(tooWide.error()).code, WireErrorCode::stalePrompt);

    // The screen follows the last good size.
    auto snapshot = pool.run([&]() { return source->screen("sized"); });
    ASSERT_TRUE(snapshot && *snapshot);
    EXPECT_EQ((*snapshot)->columns, 80);
    EXPECT_EQ((*snapshot)->rows, 24);
}

TEST_F(RezozeSizeControlTest, SecondGrantIsBusyUntilTheFirstIsReleased) {
    makeSource();
    rig.start("sized", sizeKeeper);
    ASSERT_TRUE(listedWith("sized", SessionCapabilities::resize));
    auto first = pool.run([&]() { return source->takeSize("sized"); });
    ASSERT_TRUE(first);
    auto second = pool.run([&]() { return source->takeSize("sized"); });
    ASSERT_FALSE(second);
    EXPECT_EQ(wire(second.error()), SizeControlError::busy());
    EXPECT_FALSE(wire(second.error()).noSessionInput);

    first->reset();  // the last copy closes the socket
    EXPECT_TRUE(testing::eventually([&] { return pool.run([&]() { return source->takeSize("sized"); }).has_value(); }));
}

TEST_F(RezozeSizeControlTest, KeepersWithoutSizeControlAndUnknownSessionsAreRefused) {
    makeSource();
    rig.startManaged("plain");
    ASSERT_TRUE(listedWith("plain", SessionCapabilities::readScreen));
    for (const char* name : {"plain", "nobody"}) {
        auto refused = pool.run([&]() { return source->takeSize(name); });
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(wire(refused.error()), SizeControlError::refused()) << name;
    }
}

TEST_F(RezozeSizeControlTest, ReplacedKeeperExpiresTheGrantWithoutSendingAnything) {
    makeSource();
    rig.start("sized", sizeKeeper);
    ASSERT_TRUE(listedWith("sized", SessionCapabilities::resize));
    auto grant = pool.run([&]() { return source->takeSize("sized"); });
    ASSERT_TRUE(grant);
    // Killed, its socket files removed, and a new keeper under the same name.
    rig.stop("sized", SIGKILL);
    std::filesystem::remove(rig.sessionDirectory("sized") / "rezoze.v1");
    std::filesystem::remove(rig.sessionDirectory("sized") / "history.v1");
    rig.start("sized", sizeKeeper);
    auto resized = pool.run([&]() { return (*grant)->resize(100, 30); });
    ASSERT_FALSE(resized);
    EXPECT_EQ(wire(resized.error()), SizeControlError::expired());
    // The new keeper was not touched: its own grant is free.
    ASSERT_TRUE(listedWith("sized", SessionCapabilities::resize)) << last.size();
    EXPECT_TRUE(testing::eventually([&] { return pool.run([&]() { return source->takeSize("sized"); }).has_value(); }));
}

}  // namespace
}  // namespace nuvik::host
