// Uploads into sessions and saves into their repositories, through a real
// connection with the real store, registry, write gate and audit log.
#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Attachments/AttachmentService.hpp"
#include "Attachments/AttachmentStore.hpp"
#include "Attachments/RepositoryAttachmentFolder.hpp"
#include "Changes/GitFixture.hpp"
#include "ConnectionRig.hpp"
#include "HelloedClient.hpp"

namespace nuvik {
// Refusals read as their code and sentence in failures.
[[maybe_unused]] static void PrintTo(const WireError& error, std::ostream* out) {
    *out << rawValue(error.code) << " \"" << error.message << "\"";
}
}  // namespace nuvik

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;

std::string pngBytes(std::size_t size, char fill = 'p') {
    std::string bytes("\x89PNG\r\n\x1A\n", 8);
    bytes.resize(size, fill);
    return bytes;
}

ClientFrame uploadFrame(std::string requestId, std::string sessionId, std::string uploadId, std::string name,
                        const std::string& whole, std::size_t offset, std::size_t size, bool isLast) {
    return clientframe::uploadAttachment{
        std::move(requestId), std::move(sessionId),
        AttachmentChunk{std::move(uploadId), std::move(name), static_cast<std::int64_t>(whole.size()),
                        static_cast<std::int64_t>(offset), Data::fromString(std::string_view(whole).substr(offset, size)),
                        isLast}};
}

class AttachmentFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        git.makeRepo("repo");
        store = AttachmentStore::make(rig.pool.executor(), rig.data);
        auto changes = std::make_shared<const ChangesService>(git.runner, "/usr/bin/git", nullptr,
                                                              ChangesService::RootOverride{}, ChangesService::Now{},
                                                              git.hostEnvironment(), git.temporary());
        service = std::make_shared<const AttachmentService>(store, changes,
                                                            FileAccessPolicy(git.home().string(), {}));
        rig.extend = [s = store, a = service](ConnectionServices& services) {
            services.attachments = s;
            services.attachmentService = a;
        };
        // As the host composes it: rows in a checkout carry where uploads may be saved.
        SessionRegistry::MergeSteps steps = rig.registryRig.registry->mergeSteps();
        steps.attachmentTarget = [](const std::string& cwd) -> std::optional<RepositoryAttachmentTarget> {
            auto opened = RepositoryAttachmentFolder::open(cwd);
            if (!opened) return std::nullopt;
            return opened->target;
        };
        rig.registryRig.registry->setMergeSteps(std::move(steps));

        auto inRepository = sourceRow("a");
        inRepository.cwd = repo().string();
        inRepository.repoRoot = repo().string();
        auto noRepository = sourceRow("b");
        noRepository.cwd = git.root().string();
        rig.registryRig.add("s", {inRepository, noRepository, sourceRow(longRawId)});
        auto piRow = sourceRow("c");
        rig.registryRig.add("pi", {piRow});
        rig.registryRig.refreshAll();
        rig.pair("dev-1");
    }

    fs::path repo() const { return git.root() / "repo"; }
    RepositoryAttachmentTarget target() {
        auto row = rig.registryRig.session("s:a");
        EXPECT_TRUE(row && row->repositoryAttachmentTarget);
        return row && row->repositoryAttachmentTarget ? *row->repositoryAttachmentTarget : RepositoryAttachmentTarget{};
    }
    std::vector<std::string> audited() {
        std::vector<std::string> lines;
        for (const auto& line : rig.auditLines())
            lines.push_back(std::string(rawValue(line.kind)) + " " + line.result + " " + std::to_string(line.byteCount) +
                            " " + line.detail.value_or("-"));
        return lines;
    }
    // A whole upload in one chunk; the stored attachment.
    StoredAttachment uploadWhole(HelloedClient& client, const std::string& name, const std::string& bytes) {
        auto replies = client.exchange(uploadFrame("up-" + name, "s:a", "u-" + name, name, bytes, 0, bytes.size(), true));
        EXPECT_EQ(caseNames(replies), (std::vector<std::string>{"attachmentStored", "writeResult"}));
        if (replies.empty()) return {};
        const auto* stored = std::get_if<serverframe::attachmentStored>(&replies.front());
        return stored ? stored->_0 : StoredAttachment{};
    }

    const std::string longRawId = std::string(254, 'L');
    GitFixture git;
    ConnectionRig rig;
    std::shared_ptr<AttachmentStore> store;
    std::shared_ptr<const AttachmentService> service;
};

TEST_F(AttachmentFramesTest, AChunkedUploadIsAnsweredPerChunkAndAuditedOnce) {
    HelloedClient client(rig, "dev-1");
    const auto bytes = pngBytes(400'000);
    std::vector<ClientFrame> chunks;
    for (std::size_t i = 0; i < 4; ++i)
        chunks.push_back(uploadFrame("r" + std::to_string(i), "s:a", "upload-1", "Screen Shot.png", bytes, i * 100'000,
                                     100'000, i == 3));
    auto replies = client.exchange(chunks);
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"writeResult", "writeResult", "writeResult",
                                                            "attachmentStored", "writeResult"}));
    EXPECT_EQ(replies[0], writeResult("r0"));
    EXPECT_EQ(replies[4], writeResult("r3"));
    const auto& stored = std::get<serverframe::attachmentStored>(replies[3])._0;
    EXPECT_EQ(stored.requestId, "r3");
    EXPECT_EQ(stored.sessionId, "s:a");
    EXPECT_EQ(stored.uploadId, "upload-1");
    EXPECT_TRUE(stored.name.ends_with("-Screen-Shot.png")) << stored.name;
    EXPECT_EQ(stored.path, (store->folder("s:a") / stored.name).string());
    EXPECT_EQ(stored.byteCount, 400'000);
    EXPECT_EQ(stored.kind, FileKind::image);
    EXPECT_EQ(stored.contentType, "image/png");
    EXPECT_EQ(readFile(stored.path), bytes);
    EXPECT_EQ(audited(), (std::vector<std::string>{"uploadAttachment ok 400000 " + stored.name + ", 400000 bytes"}));
}

TEST_F(AttachmentFramesTest, RefusedUploadsAnswerAndAuditEveryFailure) {
    HelloedClient client(rig, "dev-1");
    const auto bytes = pngBytes(30);
    const std::vector<ClientFrame> frames = {
        uploadFrame("e1", "s:a", "", "tab\tand\nnewline.png", bytes, 0, 30, true),
        uploadFrame("e2", "s:nope", "u", "a.png", bytes, 0, 30, true),
        uploadFrame("e3", "pi:c", "u", "a.png", bytes, 0, 30, true),
        uploadFrame("e4", "s:a", "u", std::string(500, 'n'), bytes, 0, 10, false),
        uploadFrame("e5", "s:a", "u", std::string(500, 'n'), bytes, 20, 10, true),
    };
    auto replies = client.exchange(frames);
    const std::vector<ServerFrame> expected = {
        writeResult("e1", WireError(WireErrorCode::refused, "Invalid upload id")),
        writeResult("e2", WireError(WireErrorCode::unknownSession, "No such session")),
        writeResult("e3", WireError(WireErrorCode::notSupported, "This session does not support that")),
        writeResult("e4"),
        writeResult("e5", WireError(WireErrorCode::refused, "Upload chunks arrived out of order")),
    };
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(audited(), (std::vector<std::string>{
                             "uploadAttachment refused 30 tabandnewline.png, 30 bytes",
                             "uploadAttachment unknownSession 30 a.png, 30 bytes",
                             "uploadAttachment notSupported 30 a.png, 30 bytes",
                             "uploadAttachment refused 30 " + std::string(120, 'n') + ", 30 bytes",
                         }));
    // The refused upload left nothing open: its rest is out of order too.
    replies = client.exchange(uploadFrame("e6", "s:a", "u", "a.png", bytes, 10, 20, true));
    EXPECT_EQ(replies, (std::vector<ServerFrame>{writeResult(
                           "e6", WireError(WireErrorCode::refused, "Upload chunks arrived out of order"))}));

    EXPECT_FALSE(fs::exists(store->folder("s:a")));
}

TEST_F(AttachmentFramesTest, AnUnpairedDeviceStoresNothing) {
    // A revoked device's socket takes no frames: call the connection as its pump would.
    rig.revoke("dev-1");
    auto outbox = Outbox::make({});
    auto connection = ClientConnection::make(rig.pool.executor(), rig.services(), "dev-1", outbox);
    const AttachmentChunk chunk{"v", "b.png", 30, 0, Data::fromString(pngBytes(30)), true};
    rig.pool.run([connection, chunk]() { return connection->uploadAttachment("e7", "s:a", chunk); });
    const auto text = rig.pool.run([outbox]() { return outbox->next(); });
    ASSERT_TRUE(text);
    EXPECT_EQ(*WireCoding::decoder().decode<ServerFrame>(*text),
              writeResult("e7", WireError(WireErrorCode::unauthorized, "This device was unpaired")));
    EXPECT_EQ(outbox->waitingFrames(), 0);
    EXPECT_EQ(audited(), (std::vector<std::string>{"uploadAttachment unauthorized 30 b.png, 30 bytes"}));
    EXPECT_FALSE(fs::exists(store->folder("s:a")));
}

TEST_F(AttachmentFramesTest, LongIdsAreCutBeforeTheyAreUsed) {
    HelloedClient client(rig, "dev-1");
    const std::string sessionId = "s:" + longRawId + std::string(50, 'x');
    const std::string requestId(300, 'r');
    const std::string uploadId(128, 'u');
    auto replies = client.exchange(uploadFrame(requestId, sessionId, uploadId, "a.png", pngBytes(20), 0, 20, true));
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"attachmentStored", "writeResult"}));
    const auto& stored = std::get<serverframe::attachmentStored>(replies[0])._0;
    EXPECT_EQ(stored.requestId, requestId.substr(0, 128));
    EXPECT_EQ(stored.sessionId, sessionId.substr(0, 256));
    EXPECT_EQ(stored.uploadId, uploadId);
    EXPECT_EQ(fs::path(stored.path).parent_path(), store->folder(sessionId.substr(0, 256)));
    EXPECT_EQ(replies[1], writeResult(requestId.substr(0, 128)));
    ASSERT_EQ(rig.auditLines().size(), 1u);
    EXPECT_EQ(rig.auditLines()[0].sessionId, sessionId.substr(0, 256));
}

TEST_F(AttachmentFramesTest, ASaveIsAnAuditedWriteAndARepeatAnswersTheSameFile) {
    HelloedClient client(rig, "dev-1");
    const auto bytes = pngBytes(5'000);
    const auto uploaded = uploadWhole(client, "shot.png", bytes);
    const auto shown = target();
    auto saveFrame = [&](std::string requestId, std::string operationId, std::string path = "docs/shot.png") {
        return clientframe::saveRepositoryAttachment{std::move(requestId), "s:a", uploaded.name, std::move(path), shown,
                                                     std::move(operationId)};
    };

    auto replies = client.exchange(saveFrame("w1", "op-1"));
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"attachmentStored", "writeResult"}));
    const StoredAttachment expected{"w1", "s:a", uploaded.name, "shot.png", (repo() / "docs" / "shot.png").string(),
                                    5'000, FileKind::image, "image/png"};
    EXPECT_EQ(std::get<serverframe::attachmentStored>(replies[0])._0, expected);
    EXPECT_EQ(replies[1], writeResult("w1"));
    EXPECT_EQ(readFile(repo() / "docs" / "shot.png"), bytes);
    struct stat first {};
    ASSERT_EQ(::stat((repo() / "docs" / "shot.png").c_str(), &first), 0);

    // The same request again: the gate's remembered answer alone.
    replies = client.exchange(saveFrame("w1", "op-1"));
    EXPECT_EQ(replies, (std::vector<ServerFrame>{writeResult("w1")}));
    // A new request of the same operation: the same file again, nothing written.
    replies = client.exchange(saveFrame("w2", "op-1"));
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"attachmentStored", "writeResult"}));
    auto again = expected;
    again.requestId = "w2";
    EXPECT_EQ(std::get<serverframe::attachmentStored>(replies[0])._0, again);
    struct stat second {};
    ASSERT_EQ(::stat((repo() / "docs" / "shot.png").c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    // Another operation to the same name is refused.
    replies = client.exchange(saveFrame("w3", "op-2"));
    EXPECT_EQ(replies, (std::vector<ServerFrame>{writeResult(
                           "w3", WireError(WireErrorCode::refused, "docs/shot.png already exists. Choose another name."))}));
    // Without an operation id nothing is remembered: a repeat is a new save.
    replies = client.exchange(saveFrame("w4", "", "docs/other.png"));
    EXPECT_EQ(caseNames(replies), (std::vector<std::string>{"attachmentStored", "writeResult"}));
    replies = client.exchange(saveFrame("w5", "", "docs/other.png"));
    EXPECT_EQ(replies, (std::vector<ServerFrame>{writeResult(
                           "w5", WireError(WireErrorCode::refused, "docs/other.png already exists. Choose another name."))}));

    const auto lines = audited();
    const std::vector<std::string> expectedLines = {
        "uploadAttachment ok 5000 " + uploaded.name + ", 5000 bytes",
        "storeAttachmentInRepository requested 0 docs/shot.png",
        "storeAttachmentInRepository ok 0 docs/shot.png",
        "storeAttachmentInRepository requested 0 docs/shot.png",
        "storeAttachmentInRepository ok 0 docs/shot.png",
        "storeAttachmentInRepository requested 0 docs/shot.png",
        "storeAttachmentInRepository refused 0 docs/shot.png",
        "storeAttachmentInRepository requested 0 docs/other.png",
        "storeAttachmentInRepository ok 0 docs/other.png",
        "storeAttachmentInRepository requested 0 docs/other.png",
        "storeAttachmentInRepository refused 0 docs/other.png",
    };
    EXPECT_EQ(lines, expectedLines);
}

TEST_F(AttachmentFramesTest, SaveDestinationsAreCheckedBeforeTheWrite) {
    HelloedClient client(rig, "dev-1");
    const auto uploaded = uploadWhole(client, "shot.png", pngBytes(100));
    const auto shown = target();
    const WireError invalid(WireErrorCode::refused, "Invalid attachment destination.");
    auto with = [&](std::string requestId, std::function<void(clientframe::saveRepositoryAttachment&)> change) {
        clientframe::saveRepositoryAttachment frame{std::move(requestId), "s:a", uploaded.name, "x.png", shown, "op"};
        change(frame);
        return ClientFrame(frame);
    };
    const std::vector<ClientFrame> refused = {
        with("d1", [](auto& f) { f.target.attachmentsDirectory = std::string(65, '1'); }),
        with("d2", [](auto& f) { f.target.identity = std::string(161, '1'); }),
        with("d3", [](auto& f) { f.target.folder = "/" + std::string(1024, 'f'); }),
        with("d4", [](auto& f) { f.path = std::string(1025, 'p'); }),
    };
    auto replies = client.exchange(refused);
    EXPECT_EQ(replies, (std::vector<ServerFrame>{writeResult("d1", invalid), writeResult("d2", invalid),
                                                 writeResult("d3", invalid), writeResult("d4", invalid)}));
    EXPECT_EQ(audited().size(), 1u);  // the upload's line only

    // At the limits the save goes on, and the service compares what it was given.
    replies = client.exchange(with("d5", [](auto& f) { f.target.attachmentsDirectory = std::string(64, '1'); }));
    EXPECT_EQ(replies, (std::vector<ServerFrame>{writeResult(
                           "d5", WireError(WireErrorCode::refused,
                                           "The attachments folder has changed. Choose the destination again."))}));
    EXPECT_EQ(audited().back(), "storeAttachmentInRepository refused 0 x.png");
    EXPECT_FALSE(fs::exists(repo() / "x.png"));

    // A row without a repository target, and an unknown session.
    ASSERT_FALSE(rig.registryRig.session("s:b")->repositoryAttachmentTarget);
    replies = client.exchange(with("d6", [](auto& f) { f.sessionId = "s:b"; }));
    EXPECT_EQ(replies, (std::vector<ServerFrame>{writeResult(
                           "d6", WireError(WireErrorCode::notSupported, "This session does not support that"))}));
    replies = client.exchange(with("d7", [](auto& f) { f.sessionId = "s:gone"; }));
    EXPECT_EQ(replies,
              (std::vector<ServerFrame>{writeResult("d7", WireError(WireErrorCode::unknownSession, "No such session"))}));
}

}  // namespace
}  // namespace nuvik::host::testing
