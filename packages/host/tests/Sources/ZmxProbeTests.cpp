#include <filesystem>
#include <fstream>
#include <memory>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Sources/ZmxProbe.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using Status = SourceProbe::Status;
using ABI = ZmxInstallation::ABI;
using testing::IoPool;
using testing::readFile;
using testing::TemporaryDirectory;

const std::string hint = "Install zmx 0.8.1 or 1.0.0\u20131.0.2 and open a session for Nuvik to list.";

// A zmx stand-in: answers "version" and "ls" from files beside it, and notes
// the ZMX_DIR of every listing.
class FakeZmx {
public:
    explicit FakeZmx(fs::path path) : path_(std::move(path)) {
        fs::create_directories(path_.parent_path());
        testing::writeScript(path_,
                             "case \"$1\" in\n"
                             "version) cat \"$0.version\"; exit \"$(cat \"$0.version-status\")\";;\n"
                             "ls) printf '%s\\n' \"$ZMX_DIR\" >> \"$0.ls-dirs\"; cat \"$0.ls\"; exit \"$(cat \"$0.ls-status\")\";;\n"
                             "esac\nexit 9\n");
        version("1.0.2", "/sockets/default");
        sessions(false);
    }
    const std::string path() const { return path_.string(); }
    void versionText(const std::string& text, int status = 0) {
        write(".version", text);
        write(".version-status", std::to_string(status));
    }
    void version(const std::string& number, const std::string& directory) {
        versionText("zmx\t" + number + "\nsocket_dir\t" + directory + "\n");
    }
    void listing(const std::string& text, int status = 0) {
        write(".ls", text);
        write(".ls-status", std::to_string(status));
    }
    void sessions(bool any) { listing(any ? "name=work\tpid=4242\tclients=1\n" : ""); }
    // The ZMX_DIR of every listing so far, one per line.
    std::string listings() const { return readFile(path_.string() + ".ls-dirs"); }

private:
    void write(const std::string& suffix, const std::string& text) { std::ofstream(path_.string() + suffix) << text; }
    fs::path path_;
};

ZmxProbeResult result(const FakeZmx& zmx, ABI abi, const std::string& directory, bool sessions) {
    return ZmxProbeResult{ZmxInstallation{abi, zmx.path(), directory}, sessions};
}

struct Fixture {
    TemporaryDirectory directory;
    fs::path root = directory.path();
    TerminalProbeContext context;
    std::shared_ptr<ZmxProbeState> state = std::make_shared<ZmxProbeState>();
    IoPool io;

    Fixture() {
        context.runner = std::make_shared<ProcessCommandRunner>();
        context.home = root;
    }
    SourceProbe probe(const std::vector<std::string>& candidates) {
        return SourceRegistration::zmxProbe(context, candidates, state);
    }
    Status check(const SourceProbe& probe) { return io.run(probe.check()); }
};

TEST(ZmxProbeTests, ProbeDescription) {
    Fixture f;
    FakeZmx zmx(f.root / "bin/zmx");
    auto probe = f.probe({(f.root / "missing").string(), zmx.path()});
    EXPECT_EQ(probe.id, "zmx");
    EXPECT_EQ(probe.name, std::nullopt);
    EXPECT_EQ(probe.hint, hint);
    EXPECT_EQ(SourceRegistration::zmxHint(), hint);
    EXPECT_TRUE(probe.isInstalled());
    ::chmod(zmx.path().c_str(), 0600);
    EXPECT_FALSE(probe.isInstalled());
}

TEST(ZmxProbeTests, NoZmxInstalledClearsEverything) {
    Fixture f;
    FakeZmx other(f.root / "other/zmx");
    f.state->results.set({result(other, ABI::version1, "/s", true)});
    f.state->installations.set({ZmxInstallation{ABI::version1, other.path(), "/s"}});
    auto probe = f.probe({(f.root / "a/zmx").string(), (f.root / "b/zmx").string()});
    EXPECT_FALSE(probe.isInstalled());
    EXPECT_EQ(f.check(probe), Status::inactive());
    EXPECT_TRUE(f.state->results.get().empty());
    EXPECT_TRUE(f.state->installations.get().empty());
}

TEST(ZmxProbeTests, AnswersFollowSessionsAndSupport) {
    struct Candidate {
        std::string version;  // the whole "version" output
        bool sessions;
    };
    const std::string v102 = "zmx\t1.0.2\nsocket_dir\t/sockets/one\n";
    const std::string v081 = "zmx\t0.8.1\nsocket_dir\t/sockets/old\n";
    const std::string unsupported = "zmx\t1.1.0\nsocket_dir\t/sockets/new\n";
    struct Case {
        const char* what;
        std::vector<Candidate> candidates;
        Status expected;
        std::vector<std::pair<ABI, bool>> results;  // abi and sessions of each result, in order
    } cases[] = {
        {"only an unsupported zmx", {{unsupported, true}}, Status::needsSetup(hint), {}},
        {"no socket folder named", {{"zmx\t1.0.2\n", true}}, Status::needsSetup(hint), {}},
        {"supported without sessions, unsupported elsewhere", {{v102, false}, {unsupported, true}},
         Status::needsSetup(hint), {{ABI::version1, false}}},
        {"supported with sessions, unsupported elsewhere", {{unsupported, true}, {v102, true}}, Status::active(),
         {{ABI::version1, true}}},
        {"supported without sessions", {{v081, false}}, Status::inactive(), {{ABI::packed081, false}}},
        {"two formats, one with sessions", {{v081, false}, {v102, true}}, Status::active(),
         {{ABI::packed081, false}, {ABI::version1, true}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < c.candidates.size(); ++i) {
            FakeZmx zmx(f.root / std::to_string(i) / "zmx");
            zmx.versionText(c.candidates[i].version);
            zmx.sessions(c.candidates[i].sessions);
            paths.push_back(zmx.path());
        }
        EXPECT_EQ(f.check(f.probe(paths)), c.expected) << c.what;
        auto results = f.state->results.get();
        ASSERT_EQ(results.size(), c.results.size()) << c.what;
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].installation.abi, c.results[i].first) << c.what;
            EXPECT_EQ(results[i].hasSessions, c.results[i].second) << c.what;
        }
        bool active = c.expected == Status::active();
        EXPECT_EQ(f.state->installations.get().size(), active ? results.size() : 0u) << c.what;
    }
}

TEST(ZmxProbeTests, OnePlaceKeepsOneResult) {
    Fixture f;
    FakeZmx first(f.root / "a/zmx"), second(f.root / "b/zmx"), third(f.root / "c/zmx");
    for (FakeZmx* zmx : {&first, &second, &third}) zmx->version("1.0.1", "/sockets/shared");
    third.version("0.8.1", "/sockets/shared");  // same folder, other format: another place
    second.sessions(true);
    auto probe = f.probe({first.path(), second.path(), third.path()});
    EXPECT_EQ(f.check(probe), Status::active());
    EXPECT_EQ(f.state->results.get(), (std::vector<ZmxProbeResult>{result(second, ABI::version1, "/sockets/shared", true),
                                                                   result(third, ABI::packed081, "/sockets/shared", false)}));
    // The listing is told the place's folder.
    EXPECT_EQ(second.listings(), "/sockets/shared\n");

    // Both with sessions: the first wins, and the second is not listed again.
    first.sessions(true);
    EXPECT_EQ(f.check(probe), Status::inactive());  // the set changed: one pass without a source
    EXPECT_EQ(f.state->results.get()[0], result(first, ABI::version1, "/sockets/shared", true));
    EXPECT_EQ(second.listings(), "/sockets/shared\n");
    EXPECT_EQ(f.check(probe), Status::active());
}

TEST(ZmxProbeTests, ANewInstallationCostsTwoPasses) {
    Fixture f;
    FakeZmx a(f.root / "a/zmx"), b(f.root / "b/zmx");
    a.version("1.0.2", "/sockets/a");
    a.sessions(true);
    std::vector<std::string> candidates{a.path(), b.path()};
    fs::remove(b.path());
    auto probe = f.probe(candidates);
    std::vector<ZmxInstallation> onlyA{ZmxInstallation{ABI::version1, a.path(), "/sockets/a"}};
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(f.check(probe), Status::active()) << pass;
        EXPECT_EQ(f.state->installations.get(), onlyA);
    }
    FakeZmx appeared(f.root / "b/zmx");
    appeared.version("1.0.0", "/sockets/b");
    EXPECT_EQ(f.check(probe), Status::inactive());
    EXPECT_TRUE(f.state->installations.get().empty());
    EXPECT_EQ(f.check(probe), Status::active());
    EXPECT_EQ(f.state->installations.get(),
              (std::vector<ZmxInstallation>{onlyA[0], ZmxInstallation{ABI::version1, appeared.path(), "/sockets/b"}}));
}

TEST(ZmxProbeTests, FailedCommandsKeepTheEarlierAnswer) {
    Fixture f;
    FakeZmx a(f.root / "a/zmx"), b(f.root / "b/zmx");
    a.version("1.0.2", "/sockets/a");
    a.sessions(true);
    b.version("1.0.2", "/sockets/b");
    auto probe = f.probe({a.path(), b.path()});
    ASSERT_EQ(f.check(probe), Status::active());
    const ZmxProbeResult others = result(b, ABI::version1, "/sockets/b", false);
    const std::vector<ZmxProbeResult> withSessions{result(a, ABI::version1, "/sockets/a", true), others};

    struct Step {
        const char* what;
        std::function<void()> change;
        Status expected;
        bool kept;
    } steps[] = {
        {"listing exits 1", [&] { a.listing("", 1); }, Status::active(), true},
        {"listing cut at its cap", [&] { a.listing(std::string(1'100'000, 'x')); }, Status::active(), true},
        {"version exits 1", [&] { a.versionText("zmx\t1.0.2\nsocket_dir\t/sockets/a\n", 1); }, Status::active(), true},
        {"version output over 4096 bytes", [&] { a.versionText(std::string(5000, 'v')); }, Status::active(), true},
        {"not executable for a moment", [&] { ::chmod(a.path().c_str(), 0600); }, Status::active(), true},
        // Another folder now: the earlier answer was for another installation.
        {"failing listing of a changed installation",
         [&] {
             ::chmod(a.path().c_str(), 0700);
             a.version("1.0.2", "/sockets/moved");
             a.listing("", 1);
         },
         Status::inactive(), false},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(f.check(probe), step.expected) << step.what;
        auto expected = step.kept ? withSessions : std::vector<ZmxProbeResult>{others};
        EXPECT_EQ(f.state->results.get(), expected) << step.what;
    }
}

TEST(ZmxProbeTests, NoExecutableCandidateClearsEarlierAnswers) {
    Fixture f;
    FakeZmx a(f.root / "a/zmx");
    a.sessions(true);
    auto probe = f.probe({a.path()});
    ASSERT_EQ(f.check(probe), Status::active());
    ::chmod(a.path().c_str(), 0600);
    EXPECT_EQ(f.check(probe), Status::inactive());
    EXPECT_TRUE(f.state->results.get().empty());
    EXPECT_TRUE(f.state->installations.get().empty());
}

TEST(ZmxProbeTests, AnUnsupportedVersionDropsTheEarlierAnswer) {
    Fixture f;
    FakeZmx a(f.root / "a/zmx");
    a.sessions(true);
    auto probe = f.probe({a.path()});
    ASSERT_EQ(f.check(probe), Status::active());
    a.version("0.9.0", "/sockets/a");
    EXPECT_EQ(f.check(probe), Status::needsSetup(hint));
    EXPECT_TRUE(f.state->results.get().empty());
}

TEST(ZmxProbeTests, ARemovedInstallationTakesItsSessionsAlong) {
    Fixture f;
    FakeZmx gone(f.root / "a/zmx"), stays(f.root / "b/zmx");
    gone.version("1.0.2", "/sockets/a");
    gone.sessions(true);
    stays.version("1.0.2", "/sockets/b");
    auto probe = f.probe({gone.path(), stays.path()});
    ASSERT_EQ(f.check(probe), Status::active());
    fs::remove(gone.path());
    EXPECT_EQ(f.check(probe), Status::inactive());
    EXPECT_EQ(f.state->results.get(), (std::vector<ZmxProbeResult>{result(stays, ABI::version1, "/sockets/b", false)}));
    EXPECT_TRUE(f.state->installations.get().empty());
}

TEST(ZmxProbeTests, HostCandidatesStartInTheHomeFolder) {
    Fixture f;
    FakeZmx home(f.root / ".local/bin/zmx");
    home.sessions(true);
    auto probe = f.probe(ZmxInstallation::candidates(f.root));
    EXPECT_EQ(f.check(probe), Status::active());
    EXPECT_EQ(f.state->installations.get(),
              (std::vector<ZmxInstallation>{ZmxInstallation{ABI::version1, home.path(), "/sockets/default"}}));
}

}  // namespace
}  // namespace nuvik::host
