// Resume records kept by a real keeper that is not root (an isolated user),
// fed by real programs in its session: in-band OSC 7577 and datagrams on
// "resume.sock".

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "ProgramStatus/Base64ForTests.hpp"
#include "Resume/ProcessRecord.hpp"
#include "Resume/ResumeRecords.hpp"
#include "Resume/ResumeReport.hpp"
#include "Support/KeeperHarness.hpp"

namespace nuvik::keeper::test {
namespace {

namespace fs = std::filesystem;

constexpr auto kSettle = 500ms;  // long enough for the keeper to act on a report it would accept

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> recordStrings(const fs::path& path) {
    std::vector<std::string> out;
    const std::string text = readFile(path);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nul = text.find('\0', start);
        if (nul == std::string::npos) return {};  // every string ends in a NUL
        out.push_back(text.substr(start, nul - start));
        start = nul + 1;
    }
    return out;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

std::int64_t nowSeconds() { return static_cast<std::int64_t>(::time(nullptr)); }
std::string b64(std::string_view text) { return keeper::testing::base64(text); }

std::string signedReport(const std::string& body, const std::string& token) {
    return body + ":mac=" + resume::reportDigest(body, token);
}

const char* kHelpers = R"(b64() { printf '%s' "$1" | base64 -w0; }
resume_osc() { local m; m=$(printf '%s:%s' "$1" "$OSC7577_TOKEN" | sha256sum); printf '\033]7577;%s:mac=%s\007' "$1" "${m%% *}"; }
report_as() { resume_osc "time=$(date +%s):pid=$1:argv=$(b64 bash)${2:+,$(b64 "$2")}"; }
)";

bool canRunAsOrdinaryUser() { return ::geteuid() != 0 || SessionUser::available(); }

class ResumeSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (!canRunAsOrdinaryUser()) GTEST_SKIP() << "a keeper run by root keeps no resume records, and no user namespace is available";
        if (SessionUser::available()) user_ = std::make_unique<SessionUser>();
        std::ofstream(scripts_ / "helpers.sh") << kHelpers;
    }

    fs::path socket() const { return session_ / "rezoze.v1"; }
    fs::path record() const { return session_ / "resume.v1"; }

    void startShell() {
        keeper_ = std::make_unique<Process>(keeperExecutable(), std::vector<std::string>{"--shell"}, session_.path(),
                                            keeperEnvironment(home_.path()), user_.get());
        ASSERT_TRUE(eventually([&] { return screen().find("tevra$") != std::string::npos; }));
        type(". " + (scripts_ / "helpers.sh").string() + "; printf %s \"$OSC7577_TOKEN\" > token.txt; echo $$ > pid.tmp && mv pid.tmp pid.txt\r");
        ASSERT_TRUE(eventually([&] { return fs::exists(session_ / "pid.txt"); }));
        shellPid_ = std::stoi(readFile(session_ / "pid.txt"));
        token_ = readFile(session_ / "token.txt");
        ASSERT_EQ(token_.size(), 32u);
        ASSERT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
    }

    void type(const std::string& text) {
        ViewerClient viewer(socket());
        ASSERT_TRUE(viewer.request('R', static_cast<std::uint8_t>(text.size() >> 8), static_cast<std::uint8_t>(text.size()), text));
        ASSERT_EQ(viewer.read(4), frame('T'));
    }

    std::string screen() {
        return readScreen(socket());
    }

    void sendDatagram(const std::string& report) {
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (session_ / "resume.sock").c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::sendto(fd, report.data(), report.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address),
                  static_cast<ssize_t>(report.size()));
        ::close(fd);
    }

    // A datagram report of the shell itself.
    std::string shellReport(std::int64_t time, const std::string& extraArgument, const std::string& token = {}) {
        return signedReport("time=" + std::to_string(time) + ":pid=" + std::to_string(shellPid_) + ":argv=" + b64("bash") + "," +
                                b64(extraArgument),
                            token.empty() ? token_ : token);
    }

    bool recordHasArgument(const std::string& argument) {
        auto strings = recordStrings(record());
        return strings.size() >= 5 && strings.back() == argument;
    }

    uid_t keeperUid() const { return user_ ? user_->uid() : ::geteuid(); }

    std::unique_ptr<SessionUser> user_;
    TempDir home_{"keeper-home-"};
    TempDir scripts_{"keeper-scripts-"};
    TempDir session_;
    std::unique_ptr<Process> keeper_;
    pid_t shellPid_ = 0;
    std::string token_;
};

TEST_F(ResumeSession, InBandReportIsRecordedAndRemovedWhenTheSessionEndsWell) {
    startShell();
    struct stat inbox {};
    ASSERT_EQ(::lstat((session_ / "resume.sock").c_str(), &inbox), 0);
    EXPECT_TRUE(S_ISSOCK(inbox.st_mode));
    EXPECT_EQ(inbox.st_mode & 0777, 0600u);

    type("resume_osc \"time=$(date +%s):pid=$$:cwd=$(b64 \"$PWD\"):argv=$(b64 bash),$(b64 --login),$(b64 'two words')\"\r");
    ASSERT_TRUE(eventually([&] { return fs::exists(record()); }));
    struct stat file {};
    ASSERT_EQ(::lstat(record().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0600u);

    auto strings = recordStrings(record());
    ASSERT_EQ(strings.size(), 7u);
    auto header = words(strings[0]);
    ASSERT_EQ(header.size(), 11u);
    EXPECT_EQ(header[0], "1");
    EXPECT_EQ(header[1], std::to_string(keeperUid()));
    EXPECT_EQ(header[2], std::to_string(shellPid_));
    auto process = resume::readProcess(shellPid_);
    ASSERT_TRUE(process);
    EXPECT_EQ(header[3], std::to_string(process->birthMicros));
    EXPECT_LE(std::abs(std::stoll(header[4]) - nowSeconds()), 5);
    const std::string executable = fs::canonical(fs::read_symlink("/proc/" + std::to_string(shellPid_) + "/exe")).string();
    struct stat dir {}, exe {}, sock {};
    ::stat(session_.path().c_str(), &dir);
    ::stat(executable.c_str(), &exe);
    ::lstat(socket().c_str(), &sock);
    EXPECT_EQ(header[5] + " " + header[6], std::to_string(dir.st_dev) + " " + std::to_string(dir.st_ino));
    EXPECT_EQ(header[7] + " " + header[8], std::to_string(exe.st_dev) + " " + std::to_string(exe.st_ino));
    EXPECT_EQ(header[9] + " " + header[10], std::to_string(sock.st_dev) + " " + std::to_string(sock.st_ino));
    EXPECT_EQ(strings[1], executable);
    EXPECT_EQ(strings[2], fs::canonical(session_.path()).string());
    EXPECT_EQ(strings[3], session_.path().string()) << "the home the shell was started with";
    EXPECT_EQ(strings[4], "bash");
    EXPECT_EQ(strings[5], "--login");
    EXPECT_EQ(strings[6], "two words");
    for (const auto& entry : fs::directory_iterator(session_.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".resume.")) << "no temporary file is left";

    type("exit 0\r");
    auto result = keeper_->wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(session_ / "resume.sock"));
}

TEST_F(ResumeSession, ShellGetsTheTokenAndPaneInItsEnvironmentTable) {
    startShell();
    std::string environ = readFile("/proc/" + std::to_string(shellPid_) + "/environ");
    std::vector<std::string> entries;
    for (std::size_t start = 0; start < environ.size();) {
        const std::size_t nul = environ.find('\0', start);
        entries.push_back(environ.substr(start, nul - start));
        start = nul + 1;
    }
    const std::string dir = session_.path().string();
    const std::vector<std::string> expected = {"HOME=" + dir,          "PATH=/bin:/usr/bin",
                                               "TERM=xterm-256color",  "LC_ALL=C",
                                               "HISTFILE=/dev/null",   "PS1=tevra$ ",
                                               "BASH_SILENCE_DEPRECATION_WARNING=1", "OSC7577_TOKEN=" + token_,
                                               "NUVIK_REZOZE_PANE=" + dir, "NUVIK_REZOZE_INITIAL_HOME=" + dir};
    EXPECT_EQ(entries, expected);
}

TEST_F(ResumeSession, RecordOutlivesASessionThatEndsBadlyAndKeepsTheNextKeeperOut) {
    startShell();
    type("report_as $$\r");
    ASSERT_TRUE(eventually([&] { return fs::exists(record()); }));
    type("exit 3\r");
    auto result = keeper_->wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 3);
    EXPECT_TRUE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(session_ / "resume.sock"));

    Process next(keeperExecutable(), {"--shell"}, session_.path(), keeperEnvironment(home_.path()), user_.get());
    auto nextResult = next.wait();
    ASSERT_TRUE(nextResult);
    EXPECT_EQ(nextResult->status, 1) << "an old record is the launcher's to deal with first";
    EXPECT_FALSE(fs::exists(socket()));
    EXPECT_TRUE(fs::exists(record()));
}

TEST_F(ResumeSession, DatagramsAreAuthenticatedTimedAndGuardedAgainstReplay) {
    startShell();
    const std::int64_t now = nowSeconds();
    sendDatagram(shellReport(now, "first"));
    ASSERT_TRUE(eventually([&] { return recordHasArgument("first"); }));
    struct stat before {};
    ::lstat(record().c_str(), &before);

    sendDatagram(shellReport(now, "otherToken", "ffeeddccbbaa99887766554433221100"));
    // Well outside the window: the keeper's clock may have moved on a second (the exact edges are unit-tested).
    sendDatagram(shellReport(now + 90, "future"));
    sendDatagram(shellReport(now - 90, "stale"));
    sendDatagram(shellReport(now - 1, "replayedOlder"));
    sendDatagram(signedReport("time=" + std::to_string(now) + ":pid=" + std::to_string(::getpid()) + ":argv=" + b64("bash"), token_));
    std::this_thread::sleep_for(kSettle);
    struct stat after {};
    ::lstat(record().c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "none of them was recorded";
    EXPECT_TRUE(recordHasArgument("first"));

    sendDatagram(shellReport(now, "sameTimeAgain"));
    EXPECT_TRUE(eventually([&] { return recordHasArgument("sameTimeAgain"); }));

    // A clear from the owner removes the record.
    sendDatagram(signedReport("time=" + std::to_string(nowSeconds()) + ":pid=" + std::to_string(shellPid_) + ":clear=1", token_));
    EXPECT_TRUE(eventually([&] { return !fs::exists(record()); }));
}

TEST_F(ResumeSession, OnlyTheForegroundProgramOfTheSessionIsRecorded) {
    startShell();
    // A background job of the session, and the shell's own report with a bad program name.
    // (Each reporter stays alive a while: a process that is gone is ignored anyway.)
    type("( report_as $BASHPID; sleep 2 ) &\r");
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(fs::exists(record())) << "a background process is not the session's program";

    // A foreground program reports, then ends: its record goes within about three seconds.
    // ("; true" keeps bash from replacing itself with sleep before the keeper looks at it.)
    type("bash -c '. " + (scripts_ / "helpers.sh").string() + "; report_as $$ child; sleep 1; true'; echo child-$((1+1))\r");
    ASSERT_TRUE(eventually([&] { return recordHasArgument("child"); }, 5s));
    ASSERT_TRUE(eventually([&] { return screen().find("child-2") != std::string::npos; }));
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return !fs::exists(record()); }, 6s));
    EXPECT_GE(std::chrono::steady_clock::now() - ended, 1000ms) << "the owner is given two seconds before its record goes";

    // The shell becomes the owner; a clear from another foreground program changes nothing.
    type("report_as $$ shell\r");
    ASSERT_TRUE(eventually([&] { return recordHasArgument("shell"); }));
    type("bash -c '. " + (scripts_ / "helpers.sh").string() + "; resume_osc \"time=$(date +%s):pid=$$:clear=1\"; sleep 1'\r");
    std::this_thread::sleep_for(kSettle);
    EXPECT_TRUE(recordHasArgument("shell"));
    // A refused program name from the owner removes its record.
    type("resume_osc \"time=$(date +%s):pid=$$:argv=$(b64 -bash)\"\r");
    EXPECT_TRUE(eventually([&] { return !fs::exists(record()); }));
}

TEST_F(ResumeSession, ResumeStartChecksTheRecordedIdentities) {
    TempDir work("keeper-work-"), resumeHome("keeper-resume-home-");
    struct stat dir {}, exe {};
    ASSERT_EQ(::stat(work.path().c_str(), &dir), 0);
    const std::string bash = fs::canonical("/bin/bash").string();
    ASSERT_EQ(::stat(bash.c_str(), &exe), 0);
    const std::string identities =
        std::to_string(dir.st_dev) + " " + std::to_string(dir.st_ino) + " " + std::to_string(exe.st_dev) + " " + std::to_string(exe.st_ino);
    fs::create_directory_symlink(work.path(), home_ / "link");

    struct Case {
        const char* name;
        std::string directory;
        std::string identities;  // empty: unset
        bool runs;
    };
    const Case cases[] = {
        {"matching", work.path().string(), identities, true},
        {"unset", work.path().string(), "", true},
        {"otherInode", work.path().string(), std::to_string(dir.st_dev) + " " + std::to_string(dir.st_ino + 1) + " " +
                                                  std::to_string(exe.st_dev) + " " + std::to_string(exe.st_ino), false},
        {"symbolicLinkInPath", (home_ / "link").string(), identities, false},
        {"threeNumbers", work.path().string(), std::to_string(dir.st_dev) + " " + std::to_string(dir.st_ino) + " 1", false},
    };
    for (const auto& c : cases) {
        TempDir session;
        auto env = keeperEnvironment(home_.path());
        env["NUVIK_REZOZE_RESUME_HOME"] = resumeHome.path().string();
        if (!c.identities.empty()) env["NUVIK_REZOZE_RESUME_IDENTITIES"] = c.identities;
        fs::remove(work / "where.txt");
        Process keeper(keeperExecutable(),
                       {"--resume", c.directory, bash, "resumed-bash", "-c", "echo \"$PWD $HOME $0\" > where.txt; exit 4"},
                       session.path(), env, user_.get());
        auto result = keeper.wait();
        ASSERT_TRUE(result) << c.name;
        if (c.runs) {
            EXPECT_EQ(result->out, "\x01") << c.name;
            EXPECT_EQ(result->status, 4) << c.name;
            EXPECT_EQ(readFile(work / "where.txt"), work.path().string() + " " + resumeHome.path().string() + " resumed-bash\n")
                << c.name;
        } else {
            EXPECT_EQ(result->out, "F") << c.name;
            EXPECT_EQ(result->status, 1) << c.name;
            EXPECT_FALSE(fs::exists(work / "where.txt")) << c.name;
        }
        EXPECT_FALSE(fs::exists(session / "rezoze.v1")) << c.name;
    }
}

// The owner watch on a clock the test moves: a real program in a real
// pseudo-terminal session, checked by the records of a process that is not
// root. Runs in a child that becomes the isolated user; failures come back
// as text.
TEST(ResumeOwnerWatch, StableAfterSixtySecondsOnceAndGoneAfterTwo) {
    if (!canRunAsOrdinaryUser()) GTEST_SKIP() << "needs a user other than root";
    auto user = SessionUser::available() ? std::make_unique<SessionUser>() : nullptr;
    TempDir session;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        std::string failures;
        auto check = [&](bool ok, const char* what) {
            if (!ok) failures += std::string(what) + "\n";
        };
        if (user && !user->enter()) failures += "cannot enter the user namespace\n";
        check(::chdir(session.path().c_str()) == 0, "chdir");
        ::close(::open("resume.automatic", O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "rezoze.v1");
        check(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind rezoze.v1");

        std::int64_t wallOffset = 0, monotonic = 1'000'000;
        resume::ResumeClock clock{[&] {
                                      struct timespec ts {};
                                      ::clock_gettime(CLOCK_REALTIME, &ts);
                                      return ts.tv_sec * 1'000'000 + ts.tv_nsec / 1000 + wallOffset;
                                  },
                                  [&] { return monotonic; }};
        resume::ResumeRecords records(clock);
        check(records.open(), "open");
        check(records.tokenEnv().has_value() && records.paneEnv().has_value(), "variables prepared");
        int master = -1;
        pid_t program = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (program == 0) {
            ::execl("/bin/sleep", "sleep", "30", nullptr);
            ::_exit(127);
        }
        records.setSession(master, program);
        records.setHome("/nonexistent-home");
        eventually([&] {
            auto exe = resume::processLink(program, "exe", 4096);
            return exe && exe->ends_with("/sleep");
        }, 5s);
        const std::string token(records.token());
        auto send = [&](std::int64_t time, const std::string& argument) {
            records.receive(signedReport("time=" + std::to_string(time) + ":pid=" + std::to_string(program) + ":argv=" +
                                             b64("sleep") + "," + b64(argument),
                                         token));
        };
        auto lastArgument = [&] {
            auto strings = recordStrings("resume.v1");
            return strings.empty() ? std::string() : strings.back();
        };
        const std::int64_t now = nowSeconds();
        send(now, "A");
        check(lastArgument() == "A", "the foreground program is recorded");
        check(recordStrings("resume.v1").size() == 6 && recordStrings("resume.v1")[3] == "/nonexistent-home", "home recorded");
        send(now - 1, "B");
        check(lastArgument() == "A", "an older report of the same process is a replay");
        send(now, "C");
        check(lastArgument() == "C", "a report of the same time is taken");

        check(records.timeout(5000) == 1000, "the owner is watched at least once a second");
        check(records.timeout(300) == 300, "shorter timeouts stay");
        check(!fs::exists("resume.stable"), "not stable at once");
        wallOffset = 61'000'000;
        monotonic += 1000;
        records.timeout(1000);
        struct stat stable {};
        check(::lstat("resume.stable", &stable) == 0 && (stable.st_mode & 07777) == 0600, "stable after sixty seconds, mode 0600");
        ::unlink("resume.stable");
        monotonic += 1000;
        records.timeout(1000);
        check(!fs::exists("resume.stable"), "stable is marked once");

        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
        monotonic += 1000;
        records.timeout(1000);
        check(fs::exists("resume.v1"), "kept at the first miss");
        monotonic += 1000;
        records.timeout(1000);
        check(fs::exists("resume.v1"), "kept two seconds");
        monotonic += 1001;
        records.timeout(1000);
        check(!fs::exists("resume.v1"), "removed once the owner is gone more than two seconds");
        check(records.owner() == 0, "owner forgotten");
        records.close(false);
        check(!fs::exists("resume.sock"), "inbox removed at close");
        (void)!::write(report[1], failures.data(), failures.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string failures;
    char buffer[1024];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) failures.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace nuvik::keeper::test
