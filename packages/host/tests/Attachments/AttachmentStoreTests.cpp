#include <algorithm>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Attachments/AttachmentStore.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik {
// Refusals read as their code and sentence in failures.
[[maybe_unused]] static void PrintTo(const WireError& error, std::ostream* out) {
    *out << rawValue(error.code) << " \"" << error.message << "\"";
}
}  // namespace nuvik

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;

const std::string pngSignature("\x89PNG\r\n\x1A\n", 8);

std::string pngBytes(std::size_t size) {
    std::string bytes = pngSignature;
    for (std::size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>(i * 7));
    bytes.resize(size);
    return bytes;
}

AttachmentChunk chunk(std::string uploadId, std::string name, std::int64_t total, std::int64_t offset,
                      std::string_view data, bool isLast) {
    return AttachmentChunk{std::move(uploadId), std::move(name), total, offset, Data::fromString(data), isLast};
}

// Characters that are one user-perceived character each but eight bytes.
std::string repeatFlag(int count) {
    std::string flags;
    for (int i = 0; i < count; ++i) flags += "\U0001F1EB\U0001F1F7";
    return flags;
}

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

void setModified(const fs::path& path, std::time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct StoreRig {
    IoPool pool;
    TemporaryDirectory dir;
    fs::path data = fs::path(dir.path()) / "data";
    std::shared_ptr<std::mutex> clockMutex = std::make_shared<std::mutex>();
    std::shared_ptr<Date> clock = std::make_shared<Date>(*DateCoding::parse("2026-01-05T09:30:00Z"));
    std::shared_ptr<AttachmentStore> store;

    explicit StoreRig(std::int64_t retention = 7) {
        store = AttachmentStore::make(pool.executor(), data, retention, [m = clockMutex, c = clock] {
            std::lock_guard lock(*m);
            return *c;
        });
    }
    Date now() {
        std::lock_guard lock(*clockMutex);
        return *clock;
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard lock(*clockMutex);
        *clock += by;
    }
    SourceResult<std::optional<StoredFile>> send(AttachmentChunk c, std::string session = "abc",
                                                 std::string device = "phone") {
        return pool.run([s = store, c, session, device]() { return s->receive(c, session, device); });
    }
    // A whole upload in chunks of `chunkBytes`.
    SourceResult<std::optional<StoredFile>> upload(const std::string& uploadId, const std::string& name,
                                                   const std::string& bytes, std::size_t chunkBytes = 131'072,
                                                   std::string session = "abc") {
        SourceResult<std::optional<StoredFile>> last;
        std::size_t offset = 0;
        do {
            const auto piece = std::string_view(bytes).substr(offset, chunkBytes);
            const bool isLast = offset + piece.size() >= bytes.size();
            last = send(chunk(uploadId, name, static_cast<std::int64_t>(bytes.size()), static_cast<std::int64_t>(offset),
                              piece, isLast),
                        session);
            if (!last) return last;
            offset += piece.size();
        } while (offset < bytes.size());
        return last;
    }
    std::size_t openUploads() {
        return pool.run([s = store]() { return s->openUploads(); });
    }
    int purge() {
        return pool.run([s = store]() { return s->purge(); });
    }
    fs::path partials() const { return data / "attachments" / ".partial"; }
};

WireError refusalOf(const SourceResult<std::optional<StoredFile>>& result) {
    if (result) return WireError(WireErrorCode::refused, "(no refusal)");
    const auto* wire = std::get_if<WireError>(&result.error());
    if (!wire) return WireError(WireErrorCode::adapterFailed, "(not a wire error)");
    return *wire;
}

TEST(AttachmentStore, StoresAChunkedUploadPrivatelyInTheSessionFolder) {
    StoreRig rig;
    const auto bytes = pngBytes(300'000);
    auto stored = rig.upload("u1", "My Photo (1).PNG", bytes);
    ASSERT_TRUE(stored) << refusalOf(stored).message;
    ASSERT_TRUE(*stored);
    const auto folder = rig.data / "attachments" / "abc-ba7816bf";
    const std::string expectedName = AttachmentStore::stamp(rig.now()) + "-My-Photo--1-.png";
    EXPECT_EQ((*stored)->name, expectedName);
    EXPECT_EQ((*stored)->path, (folder / expectedName).string());
    EXPECT_EQ((*stored)->byteCount, 300'000);
    EXPECT_EQ((*stored)->kind, FileKind::image);
    EXPECT_EQ((*stored)->contentType, "image/png");
    EXPECT_FALSE((*stored)->repositoryDigest);
    EXPECT_EQ(readFile((*stored)->path), bytes);
    EXPECT_EQ(modeOf((*stored)->path), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(rig.data / "attachments"), 0700u);
    EXPECT_EQ(modeOf(rig.partials()), 0700u);
    // The partial file moved: nothing is left behind and nothing is open.
    EXPECT_TRUE(names(rig.partials()).empty());
    EXPECT_EQ(rig.openUploads(), 0u);
}

TEST(AttachmentStore, KindDecidesTheExtensionAndWhatIsAccepted) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> suffix;  // none: refused with the kinds message
        std::string contentType;
    };
    const std::string heic = std::string("\0\0\0\x18", 4) + "ftypheic" + std::string(20, '\0');
    const std::vector<Case> cases = {
        {"photo.txt", pngBytes(64), "-photo.png", "image/png"},
        {"scan", "%PDF-1.7\n%binary", "-scan.pdf", "application/pdf"},
        {"notes.MD", "# Title\n", "-notes.md", "text/markdown"},
        {"server.pem", "-----BEGIN KEY-----\n", "-server.txt", "text/plain"},
        {"picture.png", heic, std::nullopt, ""},
        {"cat.heic", heic, std::nullopt, ""},
        {"blob.bin", std::string("\x01\x02\x00\xFF\xFE", 5), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRig rig;
        auto stored = rig.upload("u", c.name, c.bytes);
        if (!c.suffix) {
            EXPECT_EQ(refusalOf(stored), WireError(WireErrorCode::refused, "Nuvik attaches images (PNG, JPEG, GIF, "
                                                                           "WebP), PDFs and text files only"));
            EXPECT_TRUE(names(rig.partials()).empty());
            EXPECT_EQ(rig.openUploads(), 0u);
            continue;
        }
        ASSERT_TRUE(stored && *stored) << refusalOf(stored).message;
        EXPECT_EQ((*stored)->name, AttachmentStore::stamp(rig.now()) + *c.suffix);
        EXPECT_EQ((*stored)->contentType, c.contentType);
    }
}

TEST(AttachmentStore, UploadsOfTheSameNameInOneSecondAreNumbered) {
    StoreRig rig;
    const auto stamp = AttachmentStore::stamp(rig.now());
    std::vector<std::string> stored;
    for (const auto* id : {"one", "two", "three"}) {
        auto result = rig.upload(id, "a.png", pngBytes(40));
        ASSERT_TRUE(result && *result) << refusalOf(result).message;
        stored.push_back((*result)->name);
    }
    EXPECT_EQ(stored, (std::vector<std::string>{stamp + "-a.png", stamp + "-2-a.png", stamp + "-3-a.png"}));
    // An entry of any kind holds a name: a link there is never replaced.
    StoreRig linked;
    const auto folder = linked.data / "attachments" / "abc-ba7816bf";
    fs::create_directories(folder);
    const auto outside = fs::path(linked.dir.path()) / "outside";
    fs::create_symlink(outside, folder / (AttachmentStore::stamp(linked.now()) + "-a.png"));
    auto result = linked.upload("x", "a.png", pngBytes(40));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->name, AttachmentStore::stamp(linked.now()) + "-2-a.png");
    EXPECT_FALSE(fs::exists(outside));
}

TEST(AttachmentStore, RefusesChunksOutsideTheLimits) {
    struct Case {
        std::string name;
        AttachmentChunk chunk;
        std::optional<WireError> refusal;
    };
    const WireError invalidId(WireErrorCode::refused, "Invalid upload id");
    const WireError tooLarge(WireErrorCode::tooLarge, "Attachments can be at most 20 MB");
    const WireError chunkTooLarge(WireErrorCode::tooLarge, "Chunk too large");
    const std::vector<Case> cases = {
        {"id of 128 characters", chunk(std::string(128, 'u'), "a.png", 10, 0, pngBytes(8), false), std::nullopt},
        {"id of 128 user-perceived characters", chunk(repeatFlag(128), "a.png", 10, 0, pngBytes(8), false),
         std::nullopt},
        {"id of 129 characters", chunk(std::string(129, 'u'), "a.png", 10, 0, pngBytes(8), false), invalidId},
        {"empty id", chunk("", "a.png", 10, 0, pngBytes(8), false), invalidId},
        {"20 MiB announced", chunk("u", "a.png", 20'971'520, 0, pngBytes(8), false), std::nullopt},
        {"one byte more", chunk("u", "a.png", 20'971'521, 0, pngBytes(8), false), tooLarge},
        {"nothing announced", chunk("u", "a.png", 0, 0, "", true), tooLarge},
        {"negative size", chunk("u", "a.png", -5, 0, "", false), tooLarge},
        {"chunk of 128 KiB", chunk("u", "a.png", 200'000, 0, pngBytes(131'072), false), std::nullopt},
        {"chunk one byte larger", chunk("u", "a.png", 200'000, 0, pngBytes(131'073), false), chunkTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRig rig;
        auto result = rig.send(c.chunk);
        if (c.refusal) {
            EXPECT_EQ(refusalOf(result), *c.refusal);
            EXPECT_EQ(rig.openUploads(), 0u);
        } else {
            ASSERT_TRUE(result) << refusalOf(result).message;
            EXPECT_FALSE(*result);
            EXPECT_EQ(rig.openUploads(), 1u);
            EXPECT_EQ(names(rig.partials()).size(), 1u);
        }
    }
}

TEST(AttachmentStore, AChunkOutOfOrderDiscardsTheWholeUpload) {
    const WireError outOfOrder(WireErrorCode::refused, "Upload chunks arrived out of order");
    struct Case {
        std::string name;
        AttachmentChunk second;
        std::string session;
    };
    const std::vector<Case> cases = {
        {"offset behind", chunk("u", "a.png", 30, 5, "xxxxx", false), "abc"},
        {"offset ahead", chunk("u", "a.png", 30, 15, "xxxxx", false), "abc"},
        {"past the announced size", chunk("u", "a.png", 30, 10, std::string(21, 'x'), false), "abc"},
        {"another announced size", chunk("u", "a.png", 31, 10, "xxxxx", false), "abc"},
        {"another session", chunk("u", "a.png", 30, 10, "xxxxx", false), "other"},
        {"the first chunk again", chunk("u", "a.png", 30, 0, pngBytes(10), false), "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRig rig;
        ASSERT_TRUE(rig.send(chunk("u", "a.png", 30, 0, pngBytes(10), false)));
        EXPECT_EQ(refusalOf(rig.send(c.second, c.session)), outOfOrder);
        EXPECT_EQ(rig.openUploads(), 0u);
        EXPECT_TRUE(names(rig.partials()).empty());
        // The rest of the old upload is refused the same way...
        EXPECT_EQ(refusalOf(rig.send(chunk("u", "a.png", 30, 10, std::string(20, 'y'), true))), outOfOrder);
        // ...and only a new start at offset 0 goes through.
        auto again = rig.upload("u", "a.png", pngBytes(30), 10);
        ASSERT_TRUE(again && *again) << refusalOf(again).message;
        EXPECT_EQ(readFile((*again)->path), pngBytes(30));
    }
}

TEST(AttachmentStore, TheLastChunkMustCompleteTheFileAndOnlyItFinishes) {
    StoreRig rig;
    ASSERT_TRUE(rig.send(chunk("u", "a.png", 20, 0, pngBytes(10), false)));
    EXPECT_EQ(refusalOf(rig.send(chunk("u", "a.png", 20, 10, "12345", true))),
              WireError(WireErrorCode::refused, "The upload is incomplete"));
    EXPECT_EQ(rig.openUploads(), 0u);
    EXPECT_TRUE(names(rig.partials()).empty());

    // All bytes without the last mark keep it open; an empty last chunk ends it.
    ASSERT_TRUE(rig.send(chunk("w", "b.png", 12, 0, pngBytes(12), false)));
    EXPECT_EQ(rig.openUploads(), 1u);
    auto finished = rig.send(chunk("w", "b.png", 12, 12, "", true));
    ASSERT_TRUE(finished && *finished) << refusalOf(finished).message;
    EXPECT_EQ((*finished)->byteCount, 12);
    EXPECT_EQ(readFile((*finished)->path), pngBytes(12));
}

TEST(AttachmentStore, DevicesKeepTheirOwnUploadsUnderOneId) {
    StoreRig rig;
    const auto first = pngBytes(20);
    const auto second = std::string("plain text from the tablet");
    ASSERT_TRUE(rig.send(chunk("same", "a.png", 20, 0, std::string_view(first).substr(0, 10), false), "abc", "phone"));
    ASSERT_TRUE(rig.send(chunk("same", "b.txt", static_cast<std::int64_t>(second.size()), 0, second.substr(0, 5), false),
                         "abc", "tablet"));
    EXPECT_EQ(rig.openUploads(), 2u);
    auto fromTablet = rig.send(chunk("same", "b.txt", static_cast<std::int64_t>(second.size()), 5, second.substr(5), true),
                               "abc", "tablet");
    auto fromPhone = rig.send(chunk("same", "a.png", 20, 10, std::string_view(first).substr(10), true), "abc", "phone");
    ASSERT_TRUE(fromTablet && *fromTablet);
    ASSERT_TRUE(fromPhone && *fromPhone);
    EXPECT_EQ(readFile((*fromTablet)->path), second);
    EXPECT_EQ(readFile((*fromPhone)->path), first);
}

TEST(AttachmentStore, AtMostEightUploadsAtOnceUntilOneGoesStale) {
    StoreRig rig;
    ASSERT_TRUE(rig.send(chunk("old", "a.png", 20, 0, pngBytes(10), false)));
    rig.advance(std::chrono::seconds(30));
    for (int i = 1; i < 8; ++i) ASSERT_TRUE(rig.send(chunk("u" + std::to_string(i), "a.png", 20, 0, pngBytes(10), false)));
    EXPECT_EQ(refusalOf(rig.send(chunk("ninth", "a.png", 20, 0, pngBytes(10), false))),
              WireError(WireErrorCode::rateLimited, "Too many uploads at once"));
    EXPECT_EQ(rig.openUploads(), 8u);
    // The eight go on.
    auto finished = rig.send(chunk("u3", "a.png", 20, 10, std::string(10, 'z'), true));
    ASSERT_TRUE(finished && *finished);
    ASSERT_TRUE(rig.send(chunk("u3b", "a.png", 20, 0, pngBytes(10), false)));

    // Ten minutes after its first chunk the oldest is dropped when a new one begins.
    rig.advance(std::chrono::seconds(571));
    ASSERT_TRUE(rig.send(chunk("ninth", "a.png", 20, 0, pngBytes(10), false)));
    EXPECT_EQ(rig.openUploads(), 8u);
    EXPECT_EQ(refusalOf(rig.send(chunk("old", "a.png", 20, 10, std::string(10, 'z'), true))),
              WireError(WireErrorCode::refused, "Upload chunks arrived out of order"));
    EXPECT_EQ(names(rig.partials()).size(), 8u);
}

TEST(AttachmentStore, SessionFoldersAreNamedByMappedIdAndDigest) {
    StoreRig rig;
    const auto top = rig.data / "attachments";
    EXPECT_EQ(rig.store->folder("abc"), top / "abc-ba7816bf");
    const std::string sixty = "s-" + std::string(58, 'x');
    const auto long_ = rig.store->folder(sixty).filename().string();
    EXPECT_EQ(long_.size(), 48u + 1 + 8);
    EXPECT_EQ(long_.substr(0, 49), sixty.substr(0, 48) + "-");
    // Every scalar that is not an ASCII letter, digit or hyphen becomes one underscore.
    const auto mapped = rig.store->folder("tmux:a/b é").filename().string();
    EXPECT_EQ(mapped.substr(0, 11), "tmux_a_b__-");
    EXPECT_NE(rig.store->folder("a:b"), rig.store->folder("a/b"));
    EXPECT_EQ(rig.store->folder("../..").parent_path(), top);
    // Nothing is created by naming a folder.
    EXPECT_FALSE(fs::exists(top));
}

TEST(AttachmentStore, CleanNames) {
    struct Case {
        std::string name;
        std::optional<std::string> extension;
        std::string clean;
    };
    const std::vector<Case> cases = {
        {"My Photo (1).JPG", std::nullopt, "My-Photo--1-.jpg"},
        {"../../notes", std::nullopt, "notes.txt"},
        {".env", std::nullopt, "env.txt"},
        {"server.pem", std::nullopt, "server.txt"},
        {"", std::nullopt, "attachment.txt"},
        {"///", std::nullopt, "attachment.txt"},
        {"a/b/c.tar.gz", std::nullopt, "c.tar.gz"},
        {"key.KEYSTORE", std::nullopt, "key.txt"},
        {"file.averylongextension", std::nullopt, "file.txt"},
        {"file.tenletters", std::nullopt, "file.tenletters"},
        {"...", std::nullopt, "attachment.txt"},
        {"-.-rm -rf.sh", std::nullopt, "rm--rf.sh"},
        {"Ünïcødé.md", std::nullopt, "n-c-d-.md"},
        {"photo.txt", std::string("png"), "photo.png"},
        {"photo", std::string("jpg"), "photo.jpg"},
        {std::string(100, 'a') + ".png", std::nullopt, std::string(70, 'a') + ".png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AttachmentStore::cleanName(c.name, c.extension), c.clean);
    }
}

TEST(AttachmentStore, StampsAreLocalTimeToTheSecond) {
    const auto date = *DateCoding::parse("2026-03-04T05:06:07Z") + std::chrono::milliseconds(900);
    const std::time_t seconds = 1'772'600'767;  // 2026-03-04T05:06:07Z
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y%m%d-%H%M%S", &local);
    EXPECT_EQ(AttachmentStore::stamp(date), expected);
    EXPECT_EQ(AttachmentStore::stamp(date).size(), 15u);
}

TEST(AttachmentStore, PurgeRemovesOldFilesAndEmptiedFoldersOnly) {
    StoreRig rig(7);
    auto kept = rig.upload("k", "kept.png", pngBytes(40), 131'072, "kept-session");
    auto old = rig.upload("o", "old.png", pngBytes(40), 131'072, "old-session");
    auto oldBeside = rig.upload("b", "old2.png", pngBytes(40), 131'072, "kept-session");
    ASSERT_TRUE(kept && *kept && old && *old && oldBeside && *oldBeside);
    // An upload in progress keeps its partial file.
    ASSERT_TRUE(rig.send(chunk("open", "a.png", 20, 0, pngBytes(10), false)));

    const auto nowSeconds = std::chrono::floor<std::chrono::seconds>(rig.now()).time_since_epoch().count();
    const auto eightDaysAgo = static_cast<std::time_t>(nowSeconds - 8 * 86'400);
    setModified((*old)->path, eightDaysAgo);
    setModified((*oldBeside)->path, eightDaysAgo);
    setModified((*kept)->path, static_cast<std::time_t>(nowSeconds - 6 * 86'400));
    // A link is never removed, however old, nor what it points to.
    const auto target = fs::path(rig.dir.path()) / "precious.txt";
    std::ofstream(target) << "keep";
    const auto link = rig.store->folder("kept-session") / "link.txt";
    fs::create_symlink(target, link);
    setModified(link, eightDaysAgo);
    // Names beginning with "." at the top are never entered.
    const auto hidden = rig.data / "attachments" / ".hidden";
    fs::create_directories(hidden);
    std::ofstream(hidden / "x") << "x";
    setModified(hidden / "x", eightDaysAgo);
    // A plain file at the top is left alone.
    std::ofstream(rig.data / "attachments" / "stray.txt") << "x";
    setModified(rig.data / "attachments" / "stray.txt", eightDaysAgo);
    for (const auto& partial : names(rig.partials())) setModified(rig.partials() / partial, eightDaysAgo);

    EXPECT_EQ(rig.purge(), 2);
    EXPECT_TRUE(fs::exists((*kept)->path));
    EXPECT_FALSE(fs::exists((*old)->path));
    EXPECT_FALSE(fs::exists((*oldBeside)->path));
    EXPECT_FALSE(fs::exists(rig.store->folder("old-session")));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(target), "keep");
    EXPECT_TRUE(fs::exists(hidden / "x"));
    EXPECT_TRUE(fs::exists(rig.data / "attachments" / "stray.txt"));
    EXPECT_EQ(names(rig.partials()).size(), 1u);
    EXPECT_EQ(rig.openUploads(), 1u);
    auto finished = rig.send(chunk("open", "a.png", 20, 10, std::string(10, 'z'), true));
    EXPECT_TRUE(finished && *finished);
}

TEST(AttachmentStore, RetentionZeroKeepsFilesButStillDropsStaleUploads) {
    StoreRig rig(0);
    auto stored = rig.upload("s", "a.png", pngBytes(40));
    ASSERT_TRUE(stored && *stored);
    setModified((*stored)->path, 0);
    ASSERT_TRUE(rig.send(chunk("open", "a.png", 20, 0, pngBytes(10), false)));
    rig.advance(std::chrono::seconds(601));
    EXPECT_EQ(rig.purge(), 0);
    EXPECT_TRUE(fs::exists((*stored)->path));
    EXPECT_EQ(rig.openUploads(), 0u);
    EXPECT_TRUE(names(rig.partials()).empty());

    // A negative retention counts as forever; a later setting takes effect.
    StoreRig negative(-3);
    EXPECT_EQ(negative.store->retentionDays(), 0);
    auto old = negative.upload("s", "a.png", pngBytes(40));
    ASSERT_TRUE(old && *old);
    setModified((*old)->path, 0);
    EXPECT_EQ(negative.purge(), 0);
    negative.pool.run([s = negative.store]() { return s->setRetention(1); });
    EXPECT_EQ(negative.store->retentionDays(), 1);
    EXPECT_EQ(negative.purge(), 1);
    negative.pool.run([s = negative.store]() { return s->setRetention(-1); });
    EXPECT_EQ(negative.store->retentionDays(), 0);
}

TEST(AttachmentStore, PurgeClearsPartialFilesThatAnEarlierRunLeft) {
    StoreRig rig;
    fs::create_directories(rig.partials());
    const auto leftover = rig.partials() / "0D4C2A4E-0000-4000-8000-000000000000";
    const auto fresh = rig.partials() / "1D4C2A4E-0000-4000-8000-000000000000";
    std::ofstream(leftover) << "half an upload";
    std::ofstream(fresh) << "written just now";
    setModified(leftover, std::time(nullptr) - 3600);
    rig.purge();
    EXPECT_FALSE(fs::exists(leftover));
    // Too young to be sure nobody writes it.
    EXPECT_TRUE(fs::exists(fresh));
}

TEST(RepositorySaves, RemembersTheNewestSixtyFourByFirstRecording) {
    RepositorySaves saves;
    auto key = [](int i, std::string operation = "op") {
        return RepositorySaves::Key{"phone", "s", operation + std::to_string(i),
                                    RepositoryAttachmentTarget{"/w", "1:2/3:4/5:6", std::nullopt}, "a.png"};
    };
    auto file = [](int i) { return StoredFile{"a.png", "/w/a.png", i, FileKind::image, "image/png", std::nullopt}; };
    saves.record(file(0), RepositorySaves::Key{"phone", "s", "", {"/w", "x", std::nullopt}, "a.png"});
    EXPECT_TRUE(saves.results().empty());
    for (int i = 0; i < 64; ++i) saves.record(file(i), key(i));
    // Re-recording replaces the answer but keeps the key's age.
    saves.record(file(100), key(0));
    EXPECT_EQ(saves.result(key(0))->byteCount, 100);
    saves.record(file(64), key(64));
    EXPECT_EQ(saves.results().size(), 64u);
    EXPECT_FALSE(saves.result(key(0)));
    EXPECT_TRUE(saves.result(key(1)));
    EXPECT_EQ(saves.order().front(), key(1));
    // Every field of the key counts, the target's optional identity too.
    auto other = key(5);
    other.target.attachmentsDirectory = "7:8";
    EXPECT_FALSE(saves.result(other));
    other = key(5);
    other.deviceId = "tablet";
    EXPECT_FALSE(saves.result(other));
    other = key(5);
    other.path = "b.png";
    EXPECT_FALSE(saves.result(other));
    EXPECT_TRUE(saves.result(key(5)));
}

}  // namespace
}  // namespace nuvik::host::testing
