// Dead keeper sessions with resume records: the offers, the exclusions, and
// resumes by a user and by a rule with the real keeper.
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "Rezoze/KeeperRig.hpp"
#include "Rezoze/ResumeRecordFiles.hpp"
#include "Rezoze/RezozeLaunch.hpp"
#include "Rezoze/RezozeRecovery.hpp"
#include "Rezoze/RezozeSource.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::IoPool;
using testing::KeeperRig;
using testing::RecordFields;

class RezozeRecoveryTest : public ::testing::Test {
protected:
    RezozeRecoveryTest() {
        char pattern[] = "/tmp/rzw-XXXXXX";
        work = ::mkdtemp(pattern);
        audit = std::make_shared<AuditLog>(work / "data");
    }
    ~RezozeRecoveryTest() override {
        testing::killProcessesIn(keepers());
        testing::killProcessesIn(work);
        audit->settle(std::chrono::seconds(2));
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }

    fs::path keepers() const { return rig.sessions(); }
    fs::path keeperPath() const { return keepers().parent_path() / "nuvik-keeper"; }

    // A session whose keeper was killed while `cat` ran in `work`.
    RecordFields saveSession(const std::string& name, std::function<void(RecordFields&)> change = {}) {
        const fs::path folder = keepers() / name;
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
        ::close(testing::bindSocket(folder / "rezoze.v1"));  // nobody listens any more
        RecordFields f;
        f.pid = testing::endedProcess();
        f.birth = 1;
        f.executable = "/usr/bin/cat";
        f.cwd = work.string();
        f.home = folder.string();
        f.argv = {"cat"};
        testing::identify(f, folder / "rezoze.v1");
        if (change) change(f);
        testing::writePrivate(folder / "resume.v1", testing::recordBytes(f));
        return f;
    }

    RezozeRecovery recovery(std::vector<RezozeResumeRule> rules = {}) const {
        return RezozeRecovery(RezozeDirectory(keepers().string()), std::move(rules), audit,
                              [](ResumeAgent) -> std::optional<std::string> { return std::nullopt; }, false);
    }

    std::shared_ptr<RezozeSource> makeSource(bool withStart, std::vector<RezozeResumeRule> rules = {}) {
        RezozeSource::Options options;
        options.path = keepers().string();
        if (withStart) options.start = RezozeStart{keeperPath().string(), "/bin/bash"};
        options.resumeRules = std::move(rules);
        options.audit = audit;
        options.locate = [](ResumeAgent) -> std::optional<std::string> { return std::nullopt; };
        options.resumeAsRoot = true;
        return RezozeSource::make(options);
    }

    static std::optional<std::string> revisionOf(const RezozeRecovery& r, const std::string& name) {
        auto offer = r.offer(name);
        if (!offer || !offer->row.rezozeResume) return std::nullopt;
        return offer->row.rezozeResume->revision;
    }

    std::vector<fs::path> newSessions(const std::string& old) const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(keepers())) {
            const auto name = entry.path().filename().string();
            if (name != old && name.starts_with("s-")) found.push_back(entry.path());
        }
        return found;
    }

    KeeperRig rig;
    IoPool pool;
    fs::path work;
    std::shared_ptr<AuditLog> audit;
};

TEST_F(RezozeRecoveryTest, ASavedSessionBecomesAnOfferRow) {
    auto fields = saveSession("web");
    auto offered = recovery().offer("web");
    ASSERT_TRUE(offered);
    const SessionSummary& row = offered->row;
    EXPECT_EQ(row.id, "web");
    EXPECT_EQ(row.title, "Resumable conversation");
    EXPECT_EQ(row.agent, "cat");
    EXPECT_EQ(row.source, "rezoze");
    EXPECT_EQ(row.cwd, work.string());
    EXPECT_EQ(row.state, SessionState::idle());
    EXPECT_EQ(row.statusSource, StatusSource::stateFile);
    EXPECT_EQ(row.updatedAt, Date(std::chrono::sys_seconds(std::chrono::seconds(fields.time))));
    EXPECT_FALSE(row.preview);
    EXPECT_TRUE(row.capabilities.isEmpty());
    ASSERT_TRUE(row.rezozeResume);
    auto record = RezozeResumeRecord::parse(testing::recordBytes(fields));
    EXPECT_EQ(row.rezozeResume->revision, record->digest);
    EXPECT_EQ(row.rezozeResume->command, "\"/usr/bin/cat\" \u00B7 argv \"cat\"");
    EXPECT_FALSE(offered->automatic);
}

TEST_F(RezozeRecoveryTest, HostRunByRootReadsNoRecords) {
    saveSession("web");
    RezozeRecovery standard(RezozeDirectory(keepers().string()), {}, audit, {});
    ASSERT_TRUE(recovery().offer("web"));
    EXPECT_EQ(standard.offer("web").has_value(), ::geteuid() != 0);
}

TEST_F(RezozeRecoveryTest, LiveOwnersForeignHomesAndUnsafeRecordsGiveNoRow) {
    saveSession("locked");
    saveSession("alive", [](RecordFields& f) {
        f.pid = ::getpid();
        f.birth = testing::birthOf(::getpid());
    });
    saveSession("foreign-home", [this](RecordFields& f) { f.home = work.string(); });
    saveSession("nested-home", [this](RecordFields& f) { f.home = (keepers() / "nested-home" / "inner").string(); });
    fs::create_directory(keepers() / "nested-home" / "inner");
    fs::permissions(keepers() / "nested-home" / "inner", fs::perms::owner_all);
    saveSession("readable");
    fs::permissions(keepers() / "readable" / "resume.v1", fs::perms::owner_read | fs::perms::owner_write |
                                                              fs::perms::group_read);
    saveSession("my.app");
    saveSession("plain");

    // A keeper that still runs holds its folder's lock.
    FileDescriptor lock(::open((keepers() / "locked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);

    auto r = recovery();
    for (const char* name : {"locked", "alive", "foreign-home", "nested-home", "readable", "my.app"})
        EXPECT_FALSE(r.offer(name)) << name;
    EXPECT_TRUE(r.offer("plain"));
    EXPECT_EQ(r.names(), (std::vector<std::string>{"alive", "foreign-home", "locked", "nested-home", "plain", "readable"}));

    lock.close();
    EXPECT_TRUE(r.offer("locked"));
}

TEST_F(RezozeRecoveryTest, ClaimsAndMovedPathsNeedAttention) {
    saveSession("claimed");
    testing::writePrivate(keepers() / "claimed" / "resume.claim", "");
    saveSession("moved", [](RecordFields& f) { f.numbers[1] += 1; });  // the folder is not the recorded one

    auto r = recovery({{"/usr/bin/cat", std::vector<std::string>{}, std::nullopt}});
    auto claimed = r.offer("claimed");
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->row.title, "Resume needs attention");
    EXPECT_EQ(claimed->row.preview, "A resume was attempted. Check the audit log.");
    EXPECT_FALSE(claimed->row.rezozeResume);
    EXPECT_FALSE(claimed->automatic);
    auto moved = r.offer("moved");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->row.title, "Resume needs attention");
    EXPECT_FALSE(moved->row.preview);
    EXPECT_FALSE(moved->row.rezozeResume);
}

TEST_F(RezozeRecoveryTest, AutomaticResumeNeedsARuleAndAStableHistory) {
    const std::vector<RezozeResumeRule> rules = {{"/usr/bin/cat", std::vector<std::string>{}, std::nullopt}};
    saveSession("web");
    const fs::path folder = keepers() / "web";
    struct Case {
        std::string name;
        std::function<void()> prepare;
        bool automatic;
    };
    const std::vector<Case> cases = {
        {"never resumed by a rule", [] {}, true},
        {"resumed by a rule, not yet stable", [&] { testing::writePrivate(folder / "resume.automatic", ""); }, false},
        {"resumed by a rule and stable", [&] { testing::writePrivate(folder / "resume.stable", ""); }, true},
        {"stable marker readable by others",
         [&] { testing::writePrivate(folder / "resume.stable", "", 0644); }, false},
        {"an earlier resume failed",
         [&] {
             testing::writePrivate(folder / "resume.stable", "");
             testing::writePrivate(folder / "resume.failed", "");
         },
         false},
    };
    for (const auto& c : cases) {
        c.prepare();
        auto offered = recovery(rules).offer("web");
        ASSERT_TRUE(offered) << c.name;
        EXPECT_EQ(offered->automatic, c.automatic) << c.name;
    }
    // Without a rule nothing is automatic.
    fs::remove(folder / "resume.failed");
    EXPECT_FALSE(recovery().offer("web")->automatic);
}

TEST_F(RezozeRecoveryTest, UserResumeStartsTheSavedProgramOnce) {
    saveSession("web");
    auto source = makeSource(true);
    auto r = recovery();
    auto revision = revisionOf(r, "web");
    ASSERT_TRUE(revision);

    bool asked = false;
    ManagedShellResume request{"web", *revision, "phone", "req-1", [&asked]() -> asio::awaitable<bool> {
                                   asked = true;
                                   co_return true;
                               }};
    auto stale = request;
    stale.revision = std::string(64, '0');
    auto refused = pool.run([&]() { return source->resumeSavedSession(stale); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(clientError(refused.error()), RezozeRecovery::stale());
    EXPECT_FALSE(asked);

    auto denied = request;
    denied.authorized = []() -> asio::awaitable<bool> { co_return false; };
    auto unauthorized = pool.run([&]() { return source->resumeSavedSession(denied); });
    ASSERT_FALSE(unauthorized);
    EXPECT_EQ(clientError(unauthorized.error()).message, "This saved resume is no longer available.");
    EXPECT_FALSE(fs::exists(keepers() / "web" / "resume.claim"));

    auto resumed = pool.run([&]() { return source->resumeSavedSession(request); });
    if (::geteuid() == 0) {
        // A keeper run by root refuses resume starts: the start is not
        // confirmed, so the session stays claimed and needs attention.
        ASSERT_FALSE(resumed);
        EXPECT_EQ(clientError(resumed.error()), RezozeLaunch::unconfirmed());
        EXPECT_TRUE(asked);
        EXPECT_TRUE(fs::exists(keepers() / "web" / "resume.claim"));
        EXPECT_FALSE(fs::exists(keepers() / "web" / "resume.failed"));
        EXPECT_FALSE(fs::exists(keepers() / "web" / "rezoze.v1"));
        EXPECT_TRUE(fs::exists(keepers() / "web" / "resume.v1"));
        auto left = r.offer("web");
        ASSERT_TRUE(left);
        EXPECT_EQ(left->row.title, "Resume needs attention");
        auto again = pool.run([&]() { return source->resumeSavedSession(request); });
        ASSERT_FALSE(again);
        EXPECT_EQ(clientError(again.error()), RezozeRecovery::stale());
        return;
    }
    ASSERT_TRUE(resumed) << clientError(resumed.error()).message;
    EXPECT_TRUE(asked);
    EXPECT_TRUE(resumed->starts_with("s-"));
    // The old session is retired and claimed; the new one knows how it began.
    EXPECT_FALSE(fs::exists(keepers() / "web" / "rezoze.v1"));
    EXPECT_FALSE(fs::exists(keepers() / "web" / "resume.v1"));
    EXPECT_TRUE(fs::exists(keepers() / "web" / "resume.claim"));
    EXPECT_TRUE(fs::exists(keepers() / *resumed / "resume.tap"));
    EXPECT_TRUE(fs::is_socket(keepers() / *resumed / "rezoze.v1"));
    EXPECT_FALSE(r.offer("web"));

    auto again = pool.run([&]() { return source->resumeSavedSession(request); });
    ASSERT_FALSE(again);
    EXPECT_EQ(clientError(again.error()), RezozeRecovery::stale());

    // The new keeper is listed, labelled by its origin.
    auto stream = source->changes();
    EXPECT_TRUE(testing::eventually([&] {
        auto rows = pool.run([&]() { return source->discover(); });
        if (!rows) return false;
        for (const auto& row : *rows)
            if (row.id == *resumed) return row.title.starts_with("Resumed by tap \u00B7 ");
        return false;
    }));
}

TEST_F(RezozeRecoveryTest, RuleResumesAutomaticallyAndAuditsIt) {
    saveSession("web");
    auto source = makeSource(true, {{"/usr/bin/cat", std::vector<std::string>{}, std::nullopt}});
    auto rows = pool.run([&]() { return source->scanRecovery(); });
    if (::geteuid() == 0) {
        // The keeper refuses resume starts as root: the failure is audited
        // with its code and the row stays, claimed from now on.
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_TRUE(audit->settle(std::chrono::seconds(2)));
        auto entries = pool.run([&]() { return audit->entries(); });
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].result, "requested");
        EXPECT_EQ(entries[1].result, "adapterFailed");
        EXPECT_EQ(entries[1].detail, "rule");
        auto again = pool.run([&]() { return source->scanRecovery(); });
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].preview, "A resume was attempted. Check the audit log.");
        EXPECT_FALSE(again[0].rezozeResume);
        EXPECT_EQ(pool.run([&]() { return audit->entries(); }).size(), 2u);  // not tried again
        return;
    }
    EXPECT_TRUE(rows.empty());
    auto started = newSessions("web");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(fs::exists(started.front() / "resume.automatic"));
    EXPECT_FALSE(fs::exists(keepers() / "web" / "resume.v1"));

    ASSERT_TRUE(audit->settle(std::chrono::seconds(2)));
    auto entries = pool.run([&]() { return audit->entries(); });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].result, "requested");
    EXPECT_EQ(entries[1].result, "ok");
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.deviceId, "rezoze-rule");
        EXPECT_EQ(entry.sessionId, "rezoze:web");
        EXPECT_EQ(entry.kind, AuditKind::resumeSession);
        EXPECT_EQ(entry.detail, "rule");
    }
    // Nothing left to resume on the next scan.
    EXPECT_TRUE(pool.run([&]() { return source->scanRecovery(); }).empty());
    EXPECT_EQ(newSessions("web").size(), 1u);
}

TEST_F(RezozeRecoveryTest, WithoutManagedStartOffersAreShownButNotOffered) {
    for (int i = 0; i < 20; ++i) saveSession("saved-" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    auto source = makeSource(false, {{"/usr/bin/cat", std::vector<std::string>{}, std::nullopt}});
    auto rows = pool.run([&]() { return source->scanRecovery(); });
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows.front().id, "saved-00");
    EXPECT_EQ(rows.back().id, "saved-15");
    for (const auto& row : rows) {
        EXPECT_FALSE(row.rezozeResume) << row.id;
        EXPECT_EQ(row.preview, "Enable managed start on this host to resume.");
    }
    EXPECT_TRUE(newSessions("").empty());
}

TEST_F(RezozeRecoveryTest, CrowdedKeeperFolderShowsNoSavedRows) {
    saveSession("web");
    for (int i = 0; i < 253; ++i) std::ofstream(keepers() / (".f" + std::to_string(i)));
    EXPECT_TRUE(recovery().names().empty());
    fs::remove(keepers() / ".f0");
    EXPECT_EQ(recovery().names(), std::vector<std::string>{"web"});
}

TEST_F(RezozeRecoveryTest, LiveRowsCarryTheirOriginAndHideSavedRowsOfTheSameName) {
    auto source = makeSource(false);
    for (const char* name : {"by-rule", "by-tap", "both", "plain"}) {
        fs::create_directory(keepers() / name);
        fs::permissions(keepers() / name, fs::perms::owner_all);
    }
    testing::writePrivate(keepers() / "by-rule" / "resume.automatic", "");
    testing::writePrivate(keepers() / "by-tap" / "resume.tap", "");
    testing::writePrivate(keepers() / "both" / "resume.automatic", "");
    testing::writePrivate(keepers() / "both" / "resume.tap", "");
    auto live = [](const std::string& id) {
        SessionSummary row;
        row.id = id;
        row.title = id + "-title";
        return row;
    };
    std::vector<SessionSummary> rows = {live("by-rule"), live("by-tap"), live("both"), live("plain")};
    auto origins = source->resumeOrigins(rows);
    EXPECT_EQ(origins, (std::map<std::string, std::string>{
                           {"by-rule", "Resumed by rule"}, {"by-tap", "Resumed by tap"}, {"both", "Resumed by rule"}}));
    std::vector<SessionSummary> saved = {live("plain"), live("gone")};
    auto merged = RezozeSource::recoveredRows(rows, saved, origins);
    std::vector<std::string> titles;
    for (const auto& row : merged) titles.push_back(row.id + ":" + row.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"by-rule:Resumed by rule \u00B7 by-rule-title",
                                                "by-tap:Resumed by tap \u00B7 by-tap-title",
                                                "both:Resumed by rule \u00B7 both-title", "plain:plain-title",
                                                "gone:gone-title"}));
}

}  // namespace
}  // namespace nuvik::host
