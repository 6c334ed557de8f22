#include <filesystem>

#include <gtest/gtest.h>

#include "Registry/RegistryRig.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {

using namespace std::chrono_literals;
using testing::RegistryRig;
using testing::at;
using testing::sourceRow;
using testing::TemporaryDirectory;

std::string describe(const SourceResult<void>& result) {
    if (result) return "ok";
    if (const auto* wire = std::get_if<WireError>(&result.error()))
        return "wire " + std::string(boost::describe::enum_to_string(wire->code, "?")) + " " + wire->message +
               (wire->noSessionInput ? " (input flag)" : "");
    const auto& error = std::get<SourceError>(result.error());
    return error.kind == SourceError::Kind::unknownSession ? "unknownSession " + error.detail : "other source error";
}

// Made before the registry, which reads its state directory when it is built.
struct StateDirectory {
    TemporaryDirectory dir;
    SessionRegistry::Options options() const {
        SessionRegistry::Options options;
        options.stateDirectory = dir.path();
        return options;
    }
};

struct ParkingRig : StateDirectory, RegistryRig {
    std::filesystem::path file = std::filesystem::path(dir.path()) / "parking.json";

    ParkingRig() : StateDirectory(), RegistryRig(options()) {}

    SourceResult<void> park(std::string id, std::optional<Date> until) {
        return pool.run([r = registry, id, until]() { return r->park(id, until); });
    }
    void unpark(std::string id) {
        pool.run([r = registry, id]() { return r->unpark(id); });
    }
    SourceResult<void> archive(std::string id) {
        return pool.run([r = registry, id]() { return r->archive(id); });
    }
    std::string savedFile() { return std::filesystem::exists(file) ? testing::readFile(file) : "(no file)"; }
    void record(HookSignal signal) {
        pool.run([r = registry, signal]() { return r->record(signal); });
    }
    bool hasSignal(std::string key) {
        return pool.run([r = registry, key]() { return r->signal(key); }).has_value();
    }
};

// A client's park shows on the row when the call returns, is saved, and ends
// by itself once the snooze passed.
TEST(SessionRegistryParking, ParkAndUnparkMergeBeforeTheyReturnAndPersist) {
    ParkingRig rig;
    rig.add("s", {sourceRow("a", at(1)), sourceRow("b", at(1), SessionState::needsYou(NeedsYouReason::input))});
    rig.setClock(10);
    rig.refreshAll();
    ASSERT_TRUE(rig.session("s:a")->capabilities.contains(SessionCapabilities::park));
    const auto seq = rig.currentSeq();

    EXPECT_EQ(describe(rig.park("s:a", at(70))), "ok");
    EXPECT_EQ(rig.currentSeq(), seq + 1);
    auto parked = rig.session("s:a");
    ASSERT_TRUE(parked && parked->parking);
    EXPECT_EQ(*parked->parking, (SessionParking{at(10), at(70)}));
    EXPECT_NE(rig.savedFile().find("\"s:a\""), std::string::npos);

    // The store's refusals pass unchanged and change nothing.
    EXPECT_EQ(describe(rig.park("s:zz", std::nullopt)), "unknownSession s:zz");
    EXPECT_EQ(describe(rig.park("s:b", std::nullopt)),
              "wire refused This session needs you. Answer it before parking it.");
    EXPECT_EQ(describe(rig.park("s:a", at(10))), "wire refused Choose a snooze time within the next 30 days.");
    EXPECT_EQ(rig.session("s:a")->parking, parked->parking);
    EXPECT_EQ(rig.currentSeq(), seq + 1);

    rig.unpark("s:a");
    EXPECT_FALSE(rig.session("s:a")->parking);
    EXPECT_EQ(rig.savedFile(), "{}");

    // Unparking what is not parked neither saves nor merges.
    rig.record(HookSignal::make("old", AgentKind::claude, std::nullopt, std::nullopt, SessionState::working(), at(10),
                                false, HookActivity::keep()));
    std::filesystem::remove(rig.file);
    rig.setClock(10 + 7 * 3600);
    rig.unpark("s:a");
    EXPECT_TRUE(rig.hasSignal("old"));
    EXPECT_FALSE(std::filesystem::exists(rig.file));

    rig.setClock(100);
    ASSERT_EQ(describe(rig.park("s:a", at(160))), "ok");
    rig.setClock(161);
    rig.recompute();
    EXPECT_FALSE(rig.session("s:a")->parking);
    EXPECT_EQ(rig.savedFile(), "{}");
}

// Only a session that came to rest is archived, and then parked with no end;
// a busy one is refused with its own sentence, not parking's.
TEST(SessionRegistryParking, ArchiveParksOnlyASessionAtRest) {
    struct Case {
        std::string name;
        SessionState state;
        std::string outcome;
    };
    const std::string busy = "wire refused This session is busy again. It was not archived.";
    const std::vector<Case> cases = {
        {"idle", SessionState::idle(), "ok"},
        {"done", SessionState::done(), "ok"},
        {"failed", SessionState::failed(), "ok"},
        {"unknown", SessionState::unknown(), "ok"},
        {"working", SessionState::working(), busy},
        {"needs input", SessionState::needsYou(NeedsYouReason::input), busy},
        {"needs an answer", SessionState::needsYou(NeedsYouReason::question), busy},
        {"needs a permission", SessionState::needsYou(NeedsYouReason::permission), busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParkingRig rig;
        rig.add("s", {sourceRow("a", at(1), c.state)});
        rig.setClock(5);
        rig.refreshAll();
        EXPECT_EQ(describe(rig.archive("s:a")), c.outcome);
        auto row = rig.session("s:a");
        ASSERT_TRUE(row);
        if (c.outcome == "ok") {
            ASSERT_TRUE(row->parking);
            EXPECT_EQ(*row->parking, (SessionParking{at(5), std::nullopt}));
            EXPECT_NE(rig.savedFile().find("\"s:a\""), std::string::npos);
        } else {
            EXPECT_FALSE(row->parking);
            EXPECT_EQ(rig.savedFile(), "(no file)");
        }
        EXPECT_EQ(describe(rig.archive("s:zz")), "unknownSession s:zz");
    }
}

struct LinkRig : RegistryRig {
    std::expected<void, WireError> link(std::string child, std::string parent) {
        return pool.run([r = registry, child, parent]() { return r->linkParent(child, parent); });
    }
    std::optional<std::string> parentOf(std::string child) {
        return pool.run([r = registry, child]() { return r->parentSessionId(child); });
    }
    std::string validate(std::optional<std::string> parent) {
        auto checked = pool.run([r = registry, parent]() { return r->validateOptionalParent(parent); });
        if (!checked) return checked.error().message;
        return checked->value_or("(none)");
    }
};

TEST(SessionRegistryParentLinks, LinksReachTheRowsWhenTheCallReturns) {
    LinkRig rig;
    auto source = rig.add("s", {sourceRow("a", at(1)), sourceRow("b", at(1))});
    rig.refreshAll();

    ASSERT_TRUE(rig.link("s:b", "s:a"));
    EXPECT_EQ(rig.session("s:b")->parentSessionId, "s:a");
    EXPECT_EQ(rig.parentOf("s:b"), "s:a");
    EXPECT_FALSE(rig.session("s:a")->parentSessionId);

    // Refusals pass unchanged and leave the links as they were.
    auto cycle = rig.link("s:a", "s:b");
    ASSERT_FALSE(cycle);
    EXPECT_EQ(cycle.error(), WireError(WireErrorCode::refused, "Parent link would form a cycle."));
    auto own = rig.link("s:a", "s:a");
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().message, "A session cannot be its own parent.");
    EXPECT_FALSE(rig.parentOf("s:a"));

    // A child not yet published waits 30 seconds to appear; one that appears
    // in time keeps its link.
    ASSERT_TRUE(rig.link("s:c", "s:a"));
    ASSERT_TRUE(rig.link("s:d", "s:a"));
    rig.setClock(29);
    source->setRows({sourceRow("a", at(1)), sourceRow("b", at(1)), sourceRow("d", at(1))});
    rig.refreshAll();
    EXPECT_EQ(rig.parentOf("s:c"), "s:a");
    EXPECT_EQ(rig.session("s:d")->parentSessionId, "s:a");
    rig.setClock(31);
    rig.recompute();
    EXPECT_FALSE(rig.parentOf("s:c"));
    EXPECT_EQ(rig.parentOf("s:d"), "s:a");
}

TEST(SessionRegistryParentLinks, AParentForAStartMustBeValidAndPublished) {
    LinkRig rig;
    rig.add("s", {sourceRow("a", at(1))});
    rig.refreshAll();
    EXPECT_EQ(rig.validate(std::nullopt), "(none)");
    EXPECT_EQ(rig.validate("s:a"), "s:a");
    EXPECT_EQ(rig.validate("s:zz"), "Parent session s:zz does not exist or is not live. Run nuvik ls to see live sessions.");
    EXPECT_EQ(rig.validate("s:a b"), "Invalid --parent session id (must be 1-256 printable non-whitespace bytes).");
}

}  // namespace
}  // namespace nuvik::host
