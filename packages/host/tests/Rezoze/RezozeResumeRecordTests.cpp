// The host's reading of resume records, and the rules that allow automatic resumes.
#include <cstdio>
#include <filesystem>

#include <openssl/evp.h>
#include <signal.h>

#include <gtest/gtest.h>

#include "Rezoze/ResumeRecordFiles.hpp"
#include "Rezoze/RezozeResumeRecord.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using testing::RecordFields;
using testing::recordBytes;

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/rzr-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

TEST(RezozeResumeRecordTest, ParsesTheKeeperFormatStrictly) {
    RecordFields base;
    base.pid = 4242;
    base.birth = 1'700'000'000'123'456;
    base.numbers[0] = 18446744073709551615ull;  // 64-bit device numbers pass whole
    base.numbers[1] = 7;
    base.argv = {"/usr/bin/claude", "--resume", "0b5e6a44-1f0e-4f57-9d8b-3c1f0f6a9a10"};
    auto parsed = RezozeResumeRecord::parse(recordBytes(base));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->pid, 4242);
    EXPECT_EQ(parsed->birth, 1'700'000'000'123'456u);
    EXPECT_EQ(parsed->date, Date(std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000))));
    EXPECT_EQ(parsed->folderDevice, 18446744073709551615ull);
    EXPECT_EQ(parsed->folderInode, 7u);
    EXPECT_EQ(parsed->executable, "/usr/bin/cat");
    EXPECT_EQ(parsed->argv, base.argv);

    auto with = [&](auto change) {
        RecordFields f = base;
        change(f);
        return recordBytes(f);
    };
    auto sized = [&](std::size_t total) {
        RecordFields f = base;
        f.argv = {"x"};
        const std::size_t others = recordBytes(f).size();
        f.argv = {std::string(total - others + 1, 'x')};
        return recordBytes(f);
    };
    std::string noTrailingNul = recordBytes(base);
    noTrailingNul.pop_back();
    std::string invalidUTF8 = with([](RecordFields& f) { f.argv = {"cat", "\xC3("}; });

    struct Case {
        std::string name;
        std::string bytes;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"16384 bytes", sized(16'384), true},
        {"16385 bytes", sized(16'385), false},
        {"empty", "", false},
        {"no trailing NUL", noTrailingNul, false},
        {"one argument", with([](RecordFields& f) { f.argv = {"cat"}; }), true},
        {"no argument", with([](RecordFields& f) { f.argv = {}; }), false},
        {"64 arguments", with([](RecordFields& f) { f.argv = std::vector<std::string>(64, "a"); }), true},
        {"65 arguments", with([](RecordFields& f) { f.argv = std::vector<std::string>(65, "a"); }), false},
        {"empty program name", with([](RecordFields& f) { f.argv = {"", "x"}; }), false},
        {"empty later argument", with([](RecordFields& f) { f.argv = {"cat", ""}; }), true},
        {"tab", with([](RecordFields& f) { f.argv = {"cat", "a\tb"}; }), false},
        {"line feed", with([](RecordFields& f) { f.argv = {"cat", "a\nb"}; }), false},
        {"zero-width space", with([](RecordFields& f) { f.argv = {"cat", "a\u200Bb"}; }), false},
        {"control in a path", with([](RecordFields& f) { f.cwd = "/tmp/\x1b"; }), false},
        {"invalid UTF-8", invalidUTF8, false},
        {"relative executable", with([](RecordFields& f) { f.executable = "cat"; }), false},
        {"relative folder", with([](RecordFields& f) { f.cwd = "tmp"; }), false},
        {"relative home", with([](RecordFields& f) { f.home = "~"; }), false},
        {"double spaces", with([](RecordFields& f) { f.separator = "  "; }), true},
        {"version 2", with([](RecordFields& f) { f.version = "2"; }), false},
        {"another user", with([](RecordFields& f) { f.uid = ::geteuid() + 1; }), false},
        {"pid 0", with([](RecordFields& f) { f.pid = 0; }), false},
        {"pid beyond 32 bits", with([](RecordFields& f) { f.pid = 4'294'967'296; }), false},
        {"negative time", with([](RecordFields& f) { f.time = -5; }), true},
        {"twelve fields", recordBytes(base, testing::headerLine(base) + " 9"), false},
        {"ten fields", recordBytes(base, testing::headerLine(base).substr(0, testing::headerLine(base).rfind(' '))), false},
        {"letters in a number", recordBytes(base, "1 " + std::to_string(::geteuid()) + " 12x 0 0 0 0 0 0 0 0"), false},
        {"tab in the header", recordBytes(base, "1\t" + std::to_string(::geteuid()) + " 12 0 0 0 0 0 0 0 0"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(RezozeResumeRecord::parse(c.bytes).has_value(), c.accepted) << c.name;
}

TEST(RezozeResumeRecordTest, DigestIsTheFilesSHA256AndFollowsEveryByte) {
    RecordFields f;
    const std::string bytes = recordBytes(f);
    auto record = RezozeResumeRecord::parse(bytes);
    ASSERT_TRUE(record);
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(record->digest, std::string(hex, 64));

    f.argv = {"cas"};
    auto rewritten = RezozeResumeRecord::parse(recordBytes(f));
    ASSERT_TRUE(rewritten);
    EXPECT_NE(rewritten->digest, record->digest);
}

TEST(RezozeResumeRecordTest, PreviewQuotesAndEscapesEveryArgument) {
    RezozeResumeRecord record;
    record.executable = "/usr/bin/tool";
    record.argv = {"/usr/bin/tool", "a\"b\t\\c", "caf\u00e9"};
    EXPECT_EQ(record.preview(), "\"/usr/bin/tool\" \"a\\\"b\\u{9}\\\\c\" \"caf\\u{e9}\"");
    record.argv = {"claude", "--resume", "x"};
    EXPECT_EQ(record.preview(), "\"/usr/bin/tool\" \u00B7 argv \"claude\" \"--resume\" \"x\"");
    record.argv = {"/usr/bin/tool", "\x7f", "~"};
    EXPECT_EQ(record.preview(), "\"/usr/bin/tool\" \"\\u{7f}\" \"~\"");
}

TEST(RezozeResumeRecordTest, OwnerIsGoneWhenItEndedWasReplacedOrIsAZombie) {
    RezozeResumeRecord self;
    self.pid = ::getpid();
    self.birth = testing::birthOf(::getpid());
    ASSERT_NE(self.birth, 0u);
    EXPECT_FALSE(self.ownerIsGone());

    RezozeResumeRecord reused = self;
    reused.birth += 1;  // same pid, another process
    EXPECT_TRUE(reused.ownerIsGone());

    RezozeResumeRecord ended;
    ended.pid = testing::endedProcess();
    EXPECT_TRUE(ended.ownerIsGone());

    pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    RezozeResumeRecord dead;
    dead.pid = zombie;
    // Its birth is still readable while it is a zombie.
    ASSERT_TRUE(testing::waitForZombie(zombie));
    dead.birth = testing::birthOf(zombie);
    EXPECT_TRUE(dead.ownerIsGone());
    ::waitpid(zombie, nullptr, 0);
}

TEST(RezozeResumeRecordTest, PathsMustStillBeTheRecordedSafeObjects) {
    Scratch scratch;
    const fs::path folder = scratch.path / "work";
    const fs::path program = scratch.path / "tool";
    fs::create_directory(folder);
    fs::copy_file("/usr/bin/true", program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    auto recordNow = [&] {
        RecordFields f;
        f.cwd = folder.string();
        f.executable = program.string();
        testing::identify(f, folder);
        return *RezozeResumeRecord::parse(recordBytes(f));
    };
    auto record = recordNow();
    EXPECT_TRUE(record.pathsMatch());

    fs::permissions(program, fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(record.pathsMatch()) << "group-writable program";
    fs::permissions(program, fs::perms::group_write, fs::perm_options::remove);
    ::chmod(program.c_str(), 04750);
    EXPECT_FALSE(record.pathsMatch()) << "set-user-id program";
    ::chmod(program.c_str(), 0750);
    EXPECT_TRUE(record.pathsMatch());

    // A new file at the same path is another program.
    fs::copy_file("/usr/bin/true", scratch.path / "tool.new");
    fs::rename(scratch.path / "tool.new", program);
    EXPECT_FALSE(record.pathsMatch()) << "replaced program";
    record = recordNow();
    EXPECT_TRUE(record.pathsMatch());

    // The folder moved away and a link put in its place.
    fs::rename(folder, scratch.path / "moved");
    fs::create_directory_symlink(scratch.path / "moved", folder);
    EXPECT_FALSE(record.pathsMatch()) << "folder replaced by a link";
}

TEST(RezozeResumeRecordTest, ProgramMatchesByRealPathAndName) {
    Scratch scratch;
    fs::create_symlink("/usr/bin/true", scratch.path / "truth");
    RezozeResumeRecord record;
    record.executable = "/usr/bin/true";
    struct Case {
        std::vector<std::string> argv;
        std::string path;
        bool matches;
    };
    const std::string link = (scratch.path / "truth").string();
    const std::vector<Case> cases = {
        {{"/usr/bin/true"}, "/usr/bin/true", true},
        {{"true"}, "/usr/bin/true", true},
        {{"truth"}, link, true},
        {{link}, link, true},
        {{"true"}, link, false},
        {{"false"}, "/usr/bin/true", false},
        {{"true"}, "true", false},
        {{"cat"}, "/usr/bin/cat", false},
    };
    for (const auto& c : cases) {
        record.argv = c.argv;
        EXPECT_EQ(record.matchesExecutable(c.path), c.matches) << c.argv[0] << " for " << c.path;
    }
}

TEST(RezozeResumeRecordTest, RulesAllowExactProgramsOrAgentConversationsInAFolder) {
    Scratch scratch;
    fs::create_directory(scratch.path / "bin");
    fs::copy_file("/usr/bin/true", scratch.path / "bin/claude");
    fs::copy_file("/usr/bin/true", scratch.path / "bin/codex");
    const std::string claude = (scratch.path / "bin/claude").string();
    const std::string codex = (scratch.path / "bin/codex").string();
    RezozeResumeRules::Locate locate = [&](ResumeAgent agent) -> std::optional<std::string> {
        return agent == ResumeAgent::claude ? claude : codex;
    };
    const std::string uuid = "0B5E6A44-1F0E-4F57-9D8B-3C1F0F6A9A10";

    auto record = [](std::string executable, std::vector<std::string> argv, std::string cwd = "/work") {
        RezozeResumeRecord r;
        r.executable = std::move(executable);
        r.argv = std::move(argv);
        r.cwd = std::move(cwd);
        return r;
    };
    using Args = std::vector<std::string>;
    struct Case {
        std::string name;
        RezozeResumeRule rule;
        RezozeResumeRecord record;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"exact program", {"/usr/bin/cat", Args{"-n", "{uuid}"}, std::nullopt},
         record("/usr/bin/cat", {"cat", "-n", uuid}), true},
        {"placeholder needs a UUID", {"/usr/bin/cat", Args{"-n", "{uuid}"}, std::nullopt},
         record("/usr/bin/cat", {"cat", "-n", "not-a-uuid"}), false},
        {"placeholder needs exactly 36 bytes", {"/usr/bin/cat", Args{"{uuid}"}, std::nullopt},
         record("/usr/bin/cat", {"cat", "{" + uuid + "}"}), false},
        {"argument count", {"/usr/bin/cat", Args{"-n"}, std::nullopt}, record("/usr/bin/cat", {"cat", "-n", "x"}), false},
        {"empty arguments: the name alone", {"/usr/bin/cat", Args{}, std::nullopt}, record("/usr/bin/cat", {"cat"}), true},
        {"empty arguments refuse more", {"/usr/bin/cat", Args{}, std::nullopt}, record("/usr/bin/cat", {"cat", "-n"}), false},
        {"program without arguments never allows", {"/usr/bin/cat", std::nullopt, std::nullopt},
         record("/usr/bin/cat", {"cat"}), false},
        {"other program", {"/usr/bin/true", Args{}, std::nullopt}, record("/usr/bin/cat", {"cat"}), false},
        {"folder given and equal", {"/usr/bin/cat", Args{}, "/work"}, record("/usr/bin/cat", {"cat"}), true},
        {"folder given and different", {"/usr/bin/cat", Args{}, "/work/"}, record("/usr/bin/cat", {"cat"}), false},
        {"arguments without program", {std::nullopt, Args{}, std::nullopt}, record("/usr/bin/cat", {"cat"}), false},
        {"empty rule", {}, record("/usr/bin/cat", {"cat"}), false},
        {"claude conversation", {std::nullopt, std::nullopt, "/work"}, record(claude, {claude, "--resume", uuid}), true},
        {"claude by name", {std::nullopt, std::nullopt, "/work"}, record(claude, {"claude", "--resume", uuid}), true},
        {"codex conversation", {std::nullopt, std::nullopt, "/work"}, record(codex, {"codex", "resume", uuid}), true},
        {"claude with codex's verb", {std::nullopt, std::nullopt, "/work"}, record(claude, {"claude", "resume", uuid}),
         false},
        {"claude with another flag", {std::nullopt, std::nullopt, "/work"},
         record(claude, {"claude", "--continue", uuid}), false},
        {"not the installed claude", {std::nullopt, std::nullopt, "/work"},
         record("/usr/bin/true", {"claude", "--resume", uuid}), false},
        {"conversation not a UUID", {std::nullopt, std::nullopt, "/work"},
         record(claude, {"claude", "--resume", "latest"}), false},
        {"conversation in another folder", {std::nullopt, std::nullopt, "/elsewhere"},
         record(claude, {"claude", "--resume", uuid}), false},
        {"four words", {std::nullopt, std::nullopt, "/work"}, record(claude, {"claude", "--resume", uuid, "-p"}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(RezozeResumeRules::allows(c.rule, c.record, locate), c.allowed) << c.name;

    // No agent installed: folder rules allow nothing.
    RezozeResumeRules::Locate none = [](ResumeAgent) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_FALSE(RezozeResumeRules::allows({std::nullopt, std::nullopt, "/work"},
                                           record(claude, {"claude", "--resume", uuid}), none));
}

}  // namespace
}  // namespace nuvik::host
