#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Attachments/AttachmentService.hpp"
#include "Attachments/AttachmentStore.hpp"
#include "Attachments/TestImages.hpp"
#include "Attachments/TranscriptImages.hpp"
#include "Changes/ChangesService.hpp"
#include "Process/CommandRunner.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using testing::writeTextFile;
using Chunk = FilePreviewReader::Chunk;

TranscriptEntry mentioning(std::vector<std::string> paths, std::string id = "e1") {
    auto entry = TranscriptEntry::make(std::move(id), TranscriptEntry::Role::assistant, "done");
    entry.toolFilePaths = std::move(paths);
    return entry;
}

SessionSummary session(std::string cwd, std::string source = "tmux", std::string agent = "claude") {
    SessionSummary row;
    row.id = "tmux:%1";
    row.agent = std::move(agent);
    row.source = std::move(source);
    row.cwd = std::move(cwd);
    return row;
}

WireError refusal(FilePreviewRefusal r) { return WireError::preview(r); }

// A worktree, a temporary root, the host's data folder with its attachment
// store, and a transcript whose entries the test chooses.
class AttachmentServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::canonical(dir.path()).string();
        repo = base + "/repo";
        scratch = base + "/scratch";
        fs::create_directories(repo + "/sub");
        fs::create_directories(scratch);
        fs::create_directories(base + "/home");
        writeTextFile(repo + "/notes.txt", "repository notes");
        writeTextFile(repo + "/.env", "TOKEN=1");
        writeTextFile(scratch + "/plot.txt", "scratch data");
        store = AttachmentStore::make(pool.executor(), base + "/data");
        service = std::make_shared<AttachmentService>(store, nullptr,
                                                      FileAccessPolicy(base + "/home", {scratch}));
    }

    AttachmentService::TranscriptRead transcript(std::vector<TranscriptEntry> entries) {
        return [this, entries]() -> asio::awaitable<std::vector<TranscriptEntry>> {
            ++transcriptReads;
            co_return entries;
        };
    }

    SourceResult<Chunk> read(const AttachmentService& with, std::string path, SessionSummary row,
                             std::vector<TranscriptEntry> entries = {}, std::optional<std::int64_t> thumbnail = {}) {
        auto reader = transcript(std::move(entries));
        return pool.run([&]() { return with.read(FileReadRequest{path, 0, thumbnail}, row, reader); });
    }

    SourceResult<Chunk> read(std::string path, SessionSummary row, std::vector<TranscriptEntry> entries = {}) {
        return read(*service, std::move(path), std::move(row), std::move(entries));
    }

    std::vector<TranscriptEntry> sized(std::vector<TranscriptEntry> entries, SessionSummary row,
                                       std::shared_ptr<const TranscriptImages> images = nullptr) {
        return pool.run([&]() { return service->addFileSizes(entries, row, images); });
    }

    testing::IoPool pool;
    testing::TemporaryDirectory dir;
    std::string base, repo, scratch;
    std::shared_ptr<AttachmentStore> store;
    std::shared_ptr<AttachmentService> service;
    std::atomic<int> transcriptReads{0};
};

TEST_F(AttachmentServiceTest, ReadsFilesOfTheWorktreeAndTheAttachmentFolder) {
    const auto notes = read("notes.txt", session(repo));
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->data.toString(), "repository notes");
    EXPECT_EQ(notes->name, "notes.txt");

    const auto folder = store->folder("tmux:%1");
    fs::create_directories(folder);
    writeTextFile(folder / "20260101-120000-photo.txt", "uploaded");
    const auto uploaded = read((folder / "20260101-120000-photo.txt").string(), session(repo));
    ASSERT_TRUE(uploaded) << std::get<WireError>(uploaded.error()).message;
    EXPECT_EQ(uploaded->data.toString(), "uploaded");
    EXPECT_EQ(transcriptReads, 0);
}

TEST_F(AttachmentServiceTest, TurnsEachDenialIntoItsPreviewRefusal) {
    struct Case {
        std::string path;
        FilePreviewRefusal refusal;
    };
    const std::vector<Case> cases{
        {repo + "/.env", FilePreviewRefusal::sensitive},
        {repo + "/missing.txt", FilePreviewRefusal::notFound},
        {repo + "/sub", FilePreviewRefusal::notRegular},
        {"~", FilePreviewRefusal::invalidPath},
        {base + "/elsewhere.txt", FilePreviewRefusal::outsideFolders},
    };
    for (const auto& c : cases) {
        const auto result = read(c.path, session(repo));
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(std::get<WireError>(result.error()), refusal(c.refusal)) << c.path;
    }
    EXPECT_EQ(refusal(FilePreviewRefusal::outsideFolders).message, "Outside this session's folders");
}

TEST_F(AttachmentServiceTest, ATranscriptMentionAdmitsTemporaryFiles) {
    const std::string file = scratch + "/plot.txt";
    const auto unmentioned = read(file, session(repo), {mentioning({repo + "/notes.txt"})});
    ASSERT_FALSE(unmentioned);
    EXPECT_EQ(std::get<WireError>(unmentioned.error()), refusal(FilePreviewRefusal::outsideFolders));
    EXPECT_EQ(transcriptReads, 1);

    const auto mentioned = read(file, session(repo), {mentioning({repo + "/notes.txt"}), mentioning({file}, "e2")});
    ASSERT_TRUE(mentioned);
    EXPECT_EQ(mentioned->data.toString(), "scratch data");
    EXPECT_EQ(transcriptReads, 2);

    // Only temporary folders open up: a mentioned file elsewhere stays shut.
    writeTextFile(base + "/elsewhere.txt", "x");
    const auto elsewhere = read(base + "/elsewhere.txt", session(repo), {mentioning({base + "/elsewhere.txt"})});
    EXPECT_EQ(std::get<WireError>(elsewhere.error()), refusal(FilePreviewRefusal::outsideFolders));
}

TEST_F(AttachmentServiceTest, SomeSessionsNeverConsultTheirTranscript) {
    const std::string file = scratch + "/plot.txt";
    const std::vector<TranscriptEntry> entries{mentioning({file})};
    for (const auto& row : {session(repo, "roro"), session(repo, "tmux", "PI"), session(repo, "tmux", "Pi")}) {
        const auto result = read(file, row, entries);
        ASSERT_FALSE(result) << row.source << " " << row.agent;
        EXPECT_EQ(std::get<WireError>(result.error()), refusal(FilePreviewRefusal::outsideFolders));
    }
    EXPECT_EQ(transcriptReads, 0);

    // An "roro" session's own folder is no worktree without git.
    const auto notes = read(repo + "/notes.txt", session(repo, "roro"));
    EXPECT_EQ(std::get<WireError>(notes.error()), refusal(FilePreviewRefusal::outsideFolders));

    // Pi's own source reads nothing.
    const auto pi = read(repo + "/notes.txt", session(repo, "pi"));
    ASSERT_FALSE(pi);
    EXPECT_EQ(std::get<SourceError>(pi.error()), SourceError::notSupported());
}

TEST_F(AttachmentServiceTest, AFailingTranscriptReadMakesTheFileUnreadable) {
    AttachmentService::TranscriptRead failing = []() -> asio::awaitable<std::vector<TranscriptEntry>> {
        throw std::runtime_error("transcript gone");
        co_return std::vector<TranscriptEntry>{};
    };
    const auto row = session(repo);
    const auto result = pool.run([&]() { return service->read(FileReadRequest{scratch + "/plot.txt", 0, {}}, row, failing); });
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<WireError>(result.error()), refusal(FilePreviewRefusal::unreadable));
}

TEST_F(AttachmentServiceTest, TheGitTopLevelIsTheWorktreeOfASessionInASubfolder) {
    ASSERT_EQ(std::system(("git init -q " + repo).c_str()), 0);
    const auto changes = std::make_shared<const ChangesService>(std::make_shared<ProcessCommandRunner>(),
                                                                "/usr/bin/git", nullptr);
    const AttachmentService withGit(store, changes, FileAccessPolicy(base + "/home", {scratch}));
    const auto row = session(repo + "/sub");
    EXPECT_EQ(pool.run([&]() { return withGit.worktree(row); }), repo);
    const auto notes = read(withGit, repo + "/notes.txt", row);
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->data.toString(), "repository notes");

    // Without git the session's own folder is all there is.
    EXPECT_EQ(pool.run([&]() { return service->worktree(row); }), repo + "/sub");
    EXPECT_EQ(std::get<WireError>(read(repo + "/notes.txt", row).error()), refusal(FilePreviewRefusal::outsideFolders));
}

TEST_F(AttachmentServiceTest, ThumbnailsComeThroughTheSameChecks) {
    testing::writeBytes(repo + "/shot.png", testing::pngOf(testing::twoColours(300, 100, {0, 0, 0, 255}, {255, 255, 255, 255})));
    const auto thumbnail = read(*service, repo + "/shot.png", session(repo), {}, 120);
    ASSERT_TRUE(thumbnail);
    EXPECT_TRUE(thumbnail->isThumbnail);
    EXPECT_EQ(DecodedImage::decode(thumbnail->data.bytes)->bitmap.width, 120);
}

TEST_F(AttachmentServiceTest, AddsSizesAndRefusalsBesideTranscriptEntries) {
    auto images = std::make_shared<TranscriptImages>();
    const auto png = testing::pngOf(testing::twoColours(4, 4, {1, 1, 1, 255}, {2, 2, 2, 255}));
    const auto kept = images->writer("tmux:%1", std::nullopt)(png, FileSniffer::sniff(png, ""));
    const auto forgotten = "image:" + std::string(64, 'a');
    const auto otherSession = images->writer("tmux:%2", std::nullopt)(testing::bytesOf("GIF89a......"),
                                                                     FileSniffer::sniff("GIF89a......", ""));

    auto files = mentioning({"notes.txt", repo + "/.env", repo + "/missing.txt", scratch + "/plot.txt"});
    files.fileSizes = std::map<std::string, std::int64_t>{{"stale", 1}};
    auto tool = TranscriptEntry::make("e2", TranscriptEntry::Role::tool, "");
    tool.toolResult = ToolResult{std::nullopt, std::nullopt, std::nullopt, {kept, forgotten, otherSession}};
    tool.fileSizes = std::map<std::string, std::int64_t>{{forgotten, 99}};
    auto plain = TranscriptEntry::make("e3", TranscriptEntry::Role::assistant, "nothing to see");
    plain.fileRefusals = std::map<std::string, FilePreviewRefusal>{{"old", FilePreviewRefusal::sensitive}};
    plain.fileSizes = std::map<std::string, std::int64_t>{{"old", 3}};

    const auto result = sized({files, tool, plain}, session(repo), images);
    ASSERT_EQ(result.size(), 3u);
    // A file the entry names is admitted from a temporary folder, the
    // missing one gets nothing, the key file a refusal.
    EXPECT_EQ(result[0].fileSizes, (std::map<std::string, std::int64_t>{{"notes.txt", 16}, {scratch + "/plot.txt", 12}}));
    EXPECT_EQ(result[0].fileRefusals,
              (std::map<std::string, FilePreviewRefusal>{{repo + "/.env", FilePreviewRefusal::sensitive}}));
    EXPECT_EQ(result[1].fileSizes, (std::map<std::string, std::int64_t>{{kept, static_cast<std::int64_t>(png.size())}}));
    EXPECT_EQ(result[1].fileRefusals, std::nullopt);
    EXPECT_EQ(result[2].fileSizes, std::nullopt);
    EXPECT_EQ(result[2].fileRefusals, std::nullopt);
    EXPECT_EQ(result[2].text, "nothing to see");

    // An "roro" session's temporary files stay shut even when named.
    const auto roro = sized({files}, session(repo, "roro"), images);
    EXPECT_EQ(roro[0].fileSizes, std::nullopt);
    EXPECT_EQ(roro[0].fileRefusals,
              (std::map<std::string, FilePreviewRefusal>{{repo + "/.env", FilePreviewRefusal::sensitive},
                                                         {repo + "/missing.txt", FilePreviewRefusal::outsideFolders},
                                                         {"notes.txt", FilePreviewRefusal::invalidPath},
                                                         {scratch + "/plot.txt", FilePreviewRefusal::outsideFolders}}));

    // Pi's entries come back untouched.
    const auto pi = sized({files, plain}, session(repo, "tmux", "pI"), images);
    EXPECT_EQ(pi[0], files);
    EXPECT_EQ(pi[1], plain);
}

}  // namespace
}  // namespace nuvik::host
