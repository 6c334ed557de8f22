#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Connection/Outbox.hpp"
#include "Groups/InboxGroupRules.hpp"
#include "Groups/InboxGroupStore.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;

UUID uuid(int n) { return *UUID::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n)); }

InboxGroupDefinition group(int n, std::string name, std::optional<InboxGroupTint> tint = std::nullopt) {
    return InboxGroupDefinition{uuid(n), std::move(name), tint};
}

struct StoreRig {
    TemporaryDirectory dir;
    fs::path data = fs::path(dir.path()) / "data";
    IoPool pool;
    std::shared_ptr<InboxGroupStore> store = InboxGroupStore::make(pool.executor(), data);

    fs::path file() const { return data / "groups.json"; }
    void writeFile(const std::string& text) {
        fs::create_directories(data);
        std::ofstream(file(), std::ios::trunc) << text;
    }
    std::expected<InboxGroups, WireError> snapshot() {
        return pool.run([s = store]() { return s->snapshot(); });
    }
    std::expected<void, WireError> update(InboxGroupStore::Change change) {
        return pool.run([s = store, change]() { return s->update(change); });
    }
    void connect(UUID id, std::shared_ptr<Outbox> outbox) {
        pool.run([s = store, id, outbox]() { return s->connect(id, outbox); });
    }
    void disconnect(UUID id) {
        pool.run([s = store, id]() { return s->disconnect(id); });
    }
};

std::shared_ptr<Outbox> makeOutbox() { return Outbox::make(OutboxBudget{}); }

// Every frame waiting in the outbox, decoded, without waiting for more.
std::vector<ServerFrame> drain(IoPool& pool, const std::shared_ptr<Outbox>& outbox) {
    std::vector<ServerFrame> frames;
    while (outbox->waitingFrames() > 0) {
        auto text = pool.run([outbox]() { return outbox->next(); });
        if (!text) break;
        frames.push_back(*WireCoding::decoder().decode<ServerFrame>(*text));
    }
    return frames;
}

InboxGroupStore::Change adding(InboxGroupDefinition definition) {
    return [definition](InboxGroups& groups) -> std::expected<void, WireError> {
        groups.groups.push_back(definition);
        return {};
    };
}

WireError refused(std::string message) { return WireError(WireErrorCode::refused, std::move(message)); }
WireError tooLarge(std::string message) { return WireError(WireErrorCode::tooLarge, std::move(message)); }

TEST(InboxGroupStore, AMissingFileIsEmptyAndOnlyAnEffectiveChangeCreatesIt) {
    StoreRig rig;
    auto outbox = makeOutbox();
    rig.connect(uuid(100), outbox);
    EXPECT_EQ(drain(rig.pool, outbox), std::vector<ServerFrame>{serverframe::groups{InboxGroups{}}});
    EXPECT_FALSE(fs::exists(rig.file()));

    // Removing an assignment nobody has changes nothing: no file, no frame.
    auto unchanged = rig.update([](InboxGroups& groups) -> std::expected<void, WireError> {
        groups.folders.erase("/repo");
        return {};
    });
    EXPECT_TRUE(unchanged.has_value());
    EXPECT_FALSE(fs::exists(rig.file()));
    EXPECT_TRUE(drain(rig.pool, outbox).empty());

    ASSERT_TRUE(rig.update(adding(group(1, "Work", InboxGroupTint::sand))).has_value());
    ASSERT_TRUE(rig.update([](InboxGroups& groups) -> std::expected<void, WireError> {
                       groups.folders["/Users/a/repo"] = uuid(1);
                       groups.pinnedSessions["tmux:%1"] = uuid(1);
                       return {};
                   }).has_value());
    struct ::stat status {};
    ASSERT_EQ(::stat(rig.file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Compact, sorted, slashes unescaped, upper-case ids, no version.
    EXPECT_EQ(readFile(rig.file()),
              "{\"folders\":{\"/Users/a/repo\":\"00000000-0000-4000-8000-000000000001\"},"
              "\"groups\":[{\"id\":\"00000000-0000-4000-8000-000000000001\",\"name\":\"Work\",\"tint\":\"sand\"}],"
              "\"pinnedSessions\":{\"tmux:%1\":\"00000000-0000-4000-8000-000000000001\"}}");
    auto frames = drain(rig.pool, outbox);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(std::get<serverframe::groups>(frames[1])._0, *rig.snapshot());

    // A new store on the same folder reads back what was written.
    auto reread = InboxGroupStore::make(rig.pool.executor(), rig.data);
    auto read = rig.pool.run([reread]() { return reread->snapshot(); });
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, *rig.snapshot());
    EXPECT_EQ(read->groups, (std::vector<InboxGroupDefinition>{group(1, "Work", InboxGroupTint::sand)}));
}

TEST(InboxGroupStore, ADisconnectedClientHearsNothingMore) {
    StoreRig rig;
    auto stays = makeOutbox();
    auto leaves = makeOutbox();
    rig.connect(uuid(100), stays);
    rig.connect(uuid(101), leaves);
    rig.disconnect(uuid(101));
    rig.disconnect(uuid(999));  // unknown: ignored
    drain(rig.pool, stays);
    drain(rig.pool, leaves);
    ASSERT_TRUE(rig.update(adding(group(1, "A"))).has_value());
    EXPECT_EQ(drain(rig.pool, stays).size(), 1u);
    EXPECT_TRUE(drain(rig.pool, leaves).empty());
}

TEST(InboxGroupStore, AnUnusableFileIsNeverOverwrittenAndEveryOperationFails) {
    struct Case {
        std::string name;
        std::function<void(StoreRig&)> prepare;
    };
    const std::string valid =
        "{\"folders\":{},\"groups\":[{\"id\":\"00000000-0000-4000-8000-000000000001\",\"name\":\"A\"}],"
        "\"pinnedSessions\":{}}";
    const std::vector<Case> cases = {
        {"not JSON", [](StoreRig& r) { r.writeFile("{not json"); }},
        {"unknown tint",
         [](StoreRig& r) {
             r.writeFile("{\"folders\":{},\"groups\":[{\"id\":\"00000000-0000-4000-8000-000000000001\",\"name\":\"A\","
                         "\"tint\":\"teal\"}],\"pinnedSessions\":{}}");
         }},
        {"missing key", [](StoreRig& r) { r.writeFile("{\"folders\":{},\"groups\":[]}"); }},
        {"breaks a rule",
         [](StoreRig& r) {
             r.writeFile("{\"folders\":{\"/x\":\"00000000-0000-4000-8000-000000000009\"},\"groups\":[],"
                         "\"pinnedSessions\":{}}");
         }},
        {"symbolic link",
         [valid](StoreRig& r) {
             fs::create_directories(r.data);
             std::ofstream(r.data / "elsewhere.json") << valid;
             fs::create_symlink(r.data / "elsewhere.json", r.file());
         }},
        {"a directory", [](StoreRig& r) { fs::create_directories(r.file()); }},
        {"too large",
         [](StoreRig& r) { r.writeFile("{\"folders\":{},\"groups\":[],\"pinnedSessions\":{}}" + std::string(262'145, ' ')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRig rig;
        c.prepare(rig);
        std::string before;
        if (fs::is_regular_file(rig.file())) before = readFile(rig.file());
        auto outbox = makeOutbox();
        rig.connect(uuid(100), outbox);
        EXPECT_EQ(drain(rig.pool, outbox),
                  std::vector<ServerFrame>{serverframe::error{InboxGroupStore::storageError()}});
        EXPECT_EQ(rig.snapshot().error(), InboxGroupStore::storageError());
        auto listed = rig.pool.run([s = rig.store, outbox]() { return s->list(outbox); });
        EXPECT_EQ(listed.error(), InboxGroupStore::storageError());
        EXPECT_EQ(rig.update(adding(group(2, "B"))).error(), InboxGroupStore::storageError());
        if (!before.empty()) {
            EXPECT_EQ(readFile(rig.file()), before);
        }
        EXPECT_TRUE(drain(rig.pool, outbox).empty());
    }
}

TEST(InboxGroupStore, AFileWithUnknownKeysIsRead) {
    StoreRig rig;
    rig.writeFile("{\"folders\":{},\"groups\":[{\"id\":\"00000000-0000-4000-8000-000000000001\",\"name\":\"A\","
                  "\"colour\":1}],\"pinnedSessions\":{},\"version\":3}");
    auto read = rig.snapshot();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->groups, (std::vector<InboxGroupDefinition>{group(1, "A")}));
}

TEST(InboxGroupStore, AFailedChangeLeavesFileCacheAndClientsAlone) {
    StoreRig rig;
    ASSERT_TRUE(rig.update(adding(group(1, "A"))).has_value());
    const auto before = readFile(rig.file());
    auto outbox = makeOutbox();
    rig.connect(uuid(100), outbox);
    drain(rig.pool, outbox);
    auto editFails = rig.update([](InboxGroups& groups) -> std::expected<void, WireError> {
        groups.groups.clear();
        return std::unexpected(refused("This group no longer exists"));
    });
    EXPECT_EQ(editFails.error(), refused("This group no longer exists"));
    EXPECT_EQ(rig.update(adding(group(1, "Again"))).error(),
              refused("Invalid group assignment or duplicate group ID"));
    EXPECT_EQ(readFile(rig.file()), before);
    EXPECT_EQ(rig.snapshot()->groups.size(), 1u);
    EXPECT_TRUE(drain(rig.pool, outbox).empty());
}

TEST(InboxGroupStore, AWriteFailureKeepsTheOldState) {
    StoreRig rig;
    ASSERT_TRUE(rig.update(adding(group(1, "A"))).has_value());
    // The temporary file cannot be created in a folder without write access;
    // as root that is not enforced, so a directory takes the file's place.
    fs::remove(rig.file());
    fs::create_directories(rig.file() / "blocked");
    EXPECT_EQ(rig.update(adding(group(2, "B"))).error(), InboxGroupStore::storageError());
    EXPECT_EQ(rig.snapshot()->groups, (std::vector<InboxGroupDefinition>{group(1, "A")}));
}

TEST(InboxGroupRules, ValidationRefusesWithTheFirstBrokenRule) {
    auto many = [](int groups, int folders, int pinned) {
        InboxGroups value;
        for (int i = 0; i < groups; ++i) value.groups.push_back(group(i + 1, fmt::format("G{}", i)));
        for (int i = 0; i < folders; ++i) value.folders[fmt::format("/f/{}", i)] = uuid(1);
        for (int i = 0; i < pinned; ++i) value.pinnedSessions[fmt::format("s:{}", i)] = uuid(1);
        return value;
    };
    auto named = [](std::string name) {
        InboxGroups value;
        value.groups.push_back(group(1, std::move(name)));
        return value;
    };
    InboxGroups duplicate;
    duplicate.groups = {group(1, "A"), group(1, "B")};
    InboxGroups orphan;
    orphan.groups = {group(1, "A")};
    orphan.folders["/repo"] = uuid(2);
    InboxGroups orphanPin = orphan;
    orphanPin.folders.clear();
    orphanPin.pinnedSessions["s"] = uuid(2);
    InboxGroups emptyKey = named("A");
    emptyKey.folders[""] = uuid(1);
    InboxGroups longKey = named("A");
    longKey.pinnedSessions[std::string(4097, 'k')] = uuid(1);
    InboxGroups longestKey = named("A");
    longestKey.pinnedSessions[std::string(4096, 'k')] = uuid(1);
    // 80 characters, each a 4-byte emoji: 320 bytes pass, one more byte fails.
    std::string emoji80;
    for (int i = 0; i < 80; ++i) emoji80 += "\U0001F600";
    // 79 four-byte characters and "e" with two combining accents: 80 characters in 321 bytes.
    std::string bytes321b;
    for (int i = 0; i < 79; ++i) bytes321b += "\U0001F600";
    bytes321b += "e\u0301\u0301";

    // A group layout just over the frame limit, within every other limit.
    InboxGroups huge;
    huge.groups.push_back(group(1, "A"));
    for (int i = 0; i < 70; ++i) huge.folders[fmt::format("/{:04d}/", i) + std::string(4000, 'x')] = uuid(1);

    struct Case {
        std::string name;
        InboxGroups value;
        std::optional<WireError> error;
    };
    const std::vector<Case> cases = {
        {"64 groups and 512 members", many(64, 300, 212), std::nullopt},
        {"65 groups", many(65, 0, 0), tooLarge("Too many inbox groups or members")},
        {"513 members", many(1, 300, 213), tooLarge("Too many inbox groups or members")},
        {"duplicate ids", duplicate, refused("Invalid group assignment or duplicate group ID")},
        {"folder of an unknown group", orphan, refused("Invalid group assignment or duplicate group ID")},
        {"session of an unknown group", orphanPin, refused("Invalid group assignment or duplicate group ID")},
        {"81 characters", named(std::string(81, 'a')), tooLarge("The group name is too long")},
        {"80 characters", named(std::string(80, 'a')), std::nullopt},
        {"80 characters in 320 bytes", named(emoji80), std::nullopt},
        {"80 characters in 321 bytes", named(bytes321b), tooLarge("The group name is too long")},
        {"a tab", named("Work\tstuff"), refused("A group needs a single-line name")},
        {"a line feed", named("Work\nstuff"), refused("A group needs a single-line name")},
        {"a line separator", named("Work\u2028stuff"), refused("A group needs a single-line name")},
        {"a zero-width joiner", named("Work\u200Dstuff"), refused("A group needs a single-line name")},
        {"only spaces", named("   "), refused("A group needs a single-line name")},
        {"empty", named(""), refused("A group needs a single-line name")},
        {"a leading space", named(" Work"), std::nullopt},
        {"an empty member id", emptyKey, refused("Invalid group member ID")},
        {"a member id of 4097 bytes", longKey, refused("Invalid group member ID")},
        {"a member id of 4096 bytes", longestKey, std::nullopt},
        {"over the frame limit", huge, tooLarge("The group layout exceeds the frame limit")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = InboxGroupRules::validate(c.value);
        if (c.error) {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), *c.error);
        } else {
            EXPECT_TRUE(checked.has_value()) << checked.error().message;
        }
    }
}

TEST(InboxGroupRules, DeleteAndReorderChangeOnlyWhatTheySay) {
    InboxGroups value;
    value.groups = {group(1, "A"), group(2, "B", InboxGroupTint::slate), group(3, "C")};
    value.folders = {{"/a", uuid(1)}, {"/b1", uuid(2)}, {"/b2", uuid(2)}, {"/b3", uuid(2)}};
    value.pinnedSessions = {{"s1", uuid(2)}, {"s3", uuid(3)}};

    auto deleted = value;
    ASSERT_TRUE(InboxGroupRules::remove(deleted, uuid(2)).has_value());
    EXPECT_EQ(deleted.groups, (std::vector<InboxGroupDefinition>{group(1, "A"), group(3, "C")}));
    EXPECT_EQ(deleted.folders, (std::map<std::string, UUID>{{"/a", uuid(1)}}));
    EXPECT_EQ(deleted.pinnedSessions, (std::map<std::string, UUID>{{"s3", uuid(3)}}));
    EXPECT_EQ(InboxGroupRules::remove(deleted, uuid(2)).error(), refused("This group no longer exists"));

    const std::vector<UUID> current = {uuid(1), uuid(2), uuid(3)};
    auto reordered = value;
    ASSERT_TRUE(InboxGroupRules::reorder(reordered, {uuid(3), uuid(1), uuid(2)}, current).has_value());
    EXPECT_EQ(reordered.groups, (std::vector<InboxGroupDefinition>{group(3, "C"), group(1, "A"),
                                                                    group(2, "B", InboxGroupTint::slate)}));
    EXPECT_EQ(reordered.folders, value.folders);

    struct Case {
        std::string name;
        std::vector<UUID> order, previous;
        std::string message;
    };
    const std::vector<Case> refusals = {
        {"stale previous order", {uuid(3), uuid(1), uuid(2)}, {uuid(2), uuid(1), uuid(3)},
         "The group order changed on another device. Try the move again."},
        {"a repeated id", {uuid(1), uuid(1), uuid(3)}, current, "Reorder must include every current group exactly once"},
        {"a missing id", {uuid(1), uuid(2)}, current, "Reorder must include every current group exactly once"},
        {"an unknown id", {uuid(1), uuid(2), uuid(9)}, current, "Reorder must include every current group exactly once"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        auto copy = value;
        EXPECT_EQ(InboxGroupRules::reorder(copy, c.order, c.previous).error(), refused(c.message));
        EXPECT_EQ(copy, value);
    }
    EXPECT_EQ(InboxGroupRules::index(value, uuid(3)).value(), 2u);
    EXPECT_EQ(InboxGroupRules::validateMember(std::string(4097, 'x')).error(), refused("Invalid group member ID"));
}

}  // namespace
}  // namespace nuvik::host::testing
