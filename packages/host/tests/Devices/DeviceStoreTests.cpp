#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Devices/CodesFile.hpp"
#include "Devices/DeviceStore.hpp"
#include "Devices/KeychainPreviewKeys.hpp"
#include "Devices/MemoryPreviewKeys.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MemoryKeys;
using testing::TemporaryDirectory;

Date at(std::string_view text) { return *DateCoding::parse(text); }

DeviceRecord device(std::string id, std::string name = "Phone") {
    DeviceRecord r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.tokenSHA256 = std::string(64, 'a');
    r.pairedAt = at("2025-03-01T09:30:00Z");
    return r;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void writeFile(const fs::path& path, const DevicesFile& file) { writeText(path, *WireCoding::encoder().encode(file)); }

DevicesFile decoded(const fs::path& path) {
    auto file = WireCoding::decoder().decode<DevicesFile>(readText(path));
    EXPECT_TRUE(file.has_value()) << readText(path);
    return file ? *file : DevicesFile{};
}

std::vector<std::string> ids(const std::vector<DeviceRecord>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.id);
    return out;
}

DevicePreviewKeys::Bytes bytesOf(const PushPreviewKey& key) {
    auto data = key.keyData();
    return {data->begin(), data->end()};
}

struct StoreFixture {
    TemporaryDirectory dir;
    fs::path data = fs::path(dir.path()) / "data";
    fs::path devicesPath = data / "devices.json";
    std::shared_ptr<MemoryKeys> keys = std::make_shared<MemoryKeys>();
    DeviceStore store{data, std::nullopt, keys};
};

TEST(DeviceStoreFiles, RecordsUseTheirFieldNamesSortedAndOmitAbsentFields) {
    DeviceRecord full = device("dev-1");
    full.tokenSHA256 = "e3b0";
    full.activity = StoredActivityToken{"ab12", PushEnvironment::sandbox};
    full.pushToken = "00ff";
    full.pushEnvironment = PushEnvironment::production;
    full.pushPreviewKeyId = "k1";
    full.pushPreviewKey = PushPreviewKey{"k1", "a2V5"};
    full.pushRelay = PushRelayRegistration{"https://relay.nuvik.app", "h", "sk", PushEnvironment::production};
    const std::string fullJSON =
        R"({"activity":{"environment":"sandbox","token":"ab12"},"id":"dev-1","name":"Phone",)"
        R"("pairedAt":"2025-03-01T09:30:00Z","pushEnvironment":"production","pushPreviewKey":{"id":"k1","key":"a2V5"},)"
        R"("pushPreviewKeyId":"k1","pushRelay":{"environment":"production","handle":"h","relay":"https://relay.nuvik.app",)"
        R"("sendKey":"sk"},"pushToken":"00ff","tokenSHA256":"e3b0"})";
    EXPECT_EQ(WireCoding::wireEncoder().encode(full), fullJSON);
    EXPECT_EQ(WireCoding::decoder().decode<DeviceRecord>(fullJSON), full);

    DeviceRecord bare = device("dev-2", "Tablet");
    bare.tokenSHA256 = "e3b0";
    const std::string bareJSON = R"({"id":"dev-2","name":"Tablet","pairedAt":"2025-03-01T09:30:00Z","tokenSHA256":"e3b0"})";
    EXPECT_EQ(WireCoding::wireEncoder().encode(bare), bareJSON);

    DevicesFile file{{bare}, std::nullopt};
    EXPECT_EQ(WireCoding::wireEncoder().encode(file), "{\"devices\":[" + bareJSON + "]}");
    file.pendingKeyDeletes = std::vector<std::string>{"dev-9"};
    EXPECT_EQ(WireCoding::wireEncoder().encode(file), "{\"devices\":[" + bareJSON + "],\"pendingKeyDeletes\":[\"dev-9\"]}");

    CodesFile codes{{CodeRecord{"ab", at("2025-03-01T09:40:00Z")}}};
    EXPECT_EQ(WireCoding::wireEncoder().encode(codes), R"({"codes":[{"codeSHA256":"ab","expiresAt":"2025-03-01T09:40:00Z"}]})");
}

TEST(DeviceStoreFiles, ReadingAcceptsNullsAndUnknownKeysButNotBrokenRecords) {
    struct Case {
        const char* json;
        bool readable;
    };
    const std::vector<Case> cases = {
        {R"({"devices":[{"id":"d","name":"n","pairedAt":"2025-03-01T09:30:00Z","tokenSHA256":"t",
            "pushToken":null,"pushRelay":null,"extra":{"x":1}}],"pendingKeyDeletes":null,"more":true})", true},
        {R"({"devices":[]})", true},
        {R"({"devices":[{"id":"d","name":"n","pairedAt":1740821400,"tokenSHA256":"t"}]})", false},
        {R"({"devices":[{"id":"d","name":"n","pairedAt":"yesterday","tokenSHA256":"t"}]})", false},
        {R"({"devices":[{"id":"d","name":"n","pairedAt":"2025-03-01T09:30:00Z"}]})", false},
        {R"({"devices":[{"id":"d","name":"n","pairedAt":"2025-03-01T09:30:00Z","tokenSHA256":"t",
            "activity":{"environment":"sandbox"}}]})", false},
        {R"({"devices":[{"id":"d","name":"n","pairedAt":"2025-03-01T09:30:00Z","tokenSHA256":"t",
            "pushEnvironment":"staging"}]})", false},
        {R"({"pendingKeyDeletes":[]})", false},
        {"[]", false},
    };
    for (const auto& c : cases) {
        auto file = WireCoding::decoder().decode<DevicesFile>(c.json);
        EXPECT_EQ(file.has_value(), c.readable) << c.json;
        if (file && !file->devices.empty()) {
            EXPECT_FALSE(file->devices[0].pushToken);
            EXPECT_FALSE(file->pendingKeyDeletes);
        }
    }
}

TEST(DeviceStore, AnEmptyDirectoryHasNoDevicesAndRevokingCreatesOnlyTheLock) {
    StoreFixture f;
    EXPECT_TRUE(f.store.list().empty());
    EXPECT_FALSE(f.store.contains("dev-1"));
    EXPECT_FALSE(fs::exists(f.data));

    EXPECT_EQ(f.store.revoke("dev-1"), false);
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(f.data)) entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"devices.lock"});
    struct stat st{};
    ASSERT_EQ(::stat(f.data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((f.data / "devices.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(f.keys->removed.empty());
    EXPECT_EQ(f.store.recoverPreviewKeys(), (std::expected<void, DeviceStoreFailure>{}));
}

TEST(DeviceStore, RevokingRemovesTheDeviceAndItsKeyAndLeavesNoPendingDeletion) {
    StoreFixture f;
    f.keys->items["dev-2"] = {1, 2, 3};
    f.keys->items["dev-1"] = {4, 5, 6};
    writeFile(f.devicesPath, DevicesFile{{device("dev-1"), device("dev-2", "Tablet"), device("dev-3")}, std::nullopt});
    EXPECT_EQ(ids(f.store.list()), (std::vector<std::string>{"dev-1", "dev-2", "dev-3"}));
    EXPECT_TRUE(f.store.contains("dev-2"));
    EXPECT_FALSE(f.store.contains("DEV-2"));
    EXPECT_FALSE(f.store.contains("dev-"));

    std::vector<DevicesFile> writes;
    f.store.setDevicesWriter([&](std::string_view bytes, const fs::path& path) {
        writes.push_back(*WireCoding::decoder().decode<DevicesFile>(bytes));
        return SecureFile::write(bytes, path);
    });
    EXPECT_EQ(f.store.revoke("dev-2"), true);
    // Two writes: the device goes first, then its pending key deletion.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (DevicesFile{{device("dev-1"), device("dev-3")}, std::vector<std::string>{"dev-2"}}));
    EXPECT_EQ(writes[1], (DevicesFile{{device("dev-1"), device("dev-3")}, std::nullopt}));
    EXPECT_EQ(f.keys->removed, std::vector<std::string>{"dev-2"});
    EXPECT_FALSE(f.keys->items.contains("dev-2"));
    EXPECT_TRUE(f.keys->items.contains("dev-1"));

    const std::string saved = readText(f.devicesPath);
    EXPECT_EQ(saved.find("pendingKeyDeletes"), std::string::npos);
    EXPECT_EQ(saved.find("null"), std::string::npos);
    EXPECT_NE(saved.find('\n'), std::string::npos);  // written pretty-printed
    EXPECT_EQ(decoded(f.devicesPath), (DevicesFile{{device("dev-1"), device("dev-3")}, std::nullopt}));
    struct stat st{};
    ASSERT_EQ(::stat(f.devicesPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE(f.store.contains("dev-2"));
    EXPECT_EQ(f.store.revoke("dev-2"), false);
    EXPECT_EQ(f.keys->removed.size(), 1u);
}

TEST(DeviceStore, ARecordKeepsEveryFieldThroughARewrite) {
    StoreFixture f;
    DeviceRecord full = device("dev-1");
    full.activity = StoredActivityToken{"ab12", PushEnvironment::sandbox};
    full.pushToken = "00ff00ff00ff00ff";
    full.pushEnvironment = PushEnvironment::sandbox;
    full.pushPreviewKeyId = "0123456789abcdef";
    full.pushRelay = PushRelayRegistration{"https://relay.nuvik.app", "h", "sk", PushEnvironment::sandbox};
    writeFile(f.devicesPath, DevicesFile{{full, device("dev-2")}, std::nullopt});
    ASSERT_EQ(f.store.revoke("dev-2"), true);
    EXPECT_EQ(decoded(f.devicesPath), (DevicesFile{{full}, std::nullopt}));
    EXPECT_EQ(f.store.list(), std::vector<DeviceRecord>{full});
}

TEST(DeviceStore, AFailedKeyDeletionLeavesTheDeviceRemovedAndTheDeletionPending) {
    StoreFixture f;
    f.keys->items["dev-1"] = {9};
    writeFile(f.devicesPath, DevicesFile{{device("dev-1"), device("dev-2")}, std::nullopt});
    f.keys->failRemove = true;
    auto failed = f.store.revoke("dev-1");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(DeviceStoreError::previewKeyUnavailable));
    EXPECT_EQ(decoded(f.devicesPath), (DevicesFile{{device("dev-2")}, std::vector<std::string>{"dev-1"}}));
    EXPECT_FALSE(f.store.contains("dev-1"));

    // Still failing: the entry stays, once.
    EXPECT_FALSE(f.store.revoke("dev-1"));
    EXPECT_EQ(decoded(f.devicesPath).pendingKeyDeletes, std::vector<std::string>{"dev-1"});

    f.keys->failRemove = false;
    EXPECT_EQ(f.store.revoke("dev-1"), true);
    EXPECT_EQ(decoded(f.devicesPath), (DevicesFile{{device("dev-2")}, std::nullopt}));
    EXPECT_FALSE(f.keys->items.contains("dev-1"));
    EXPECT_EQ(f.store.revoke("dev-1"), false);
}

TEST(DeviceStore, ARealKeychainThatCannotBeOpenedLeavesTheDeletionForALaterStore) {
    TemporaryDirectory dir;
    const fs::path data = fs::path(dir.path()) / "data";
    const auto key = PushPreviewKey::generate();
    KeychainPreviewKeys keychain(Keychain::defaultRoot(data));
    ASSERT_TRUE(keychain.insertIfAbsent(bytesOf(key), "dev-1"));
    DeviceRecord paired = device("dev-1");
    paired.pushPreviewKeyId = key.id;
    writeFile(data / "devices.json", DevicesFile{{paired}, std::nullopt});

    // A chosen key store that is not there fails every operation.
    DeviceStore broken(data, std::nullopt,
                       std::make_shared<KeychainPreviewKeys>(Keychain::defaultRoot(data), fs::path(dir.path()) / "missing"));
    auto failed = broken.revoke("dev-1");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(DeviceStoreError::previewKeyUnavailable));
    EXPECT_EQ(decoded(data / "devices.json").pendingKeyDeletes, std::vector<std::string>{"dev-1"});
    EXPECT_TRUE(keychain.read("dev-1").value().has_value());

    // The next start finishes it with the default store.
    DeviceStore store(data);
    EXPECT_TRUE(store.recoverPreviewKeys());
    EXPECT_EQ(decoded(data / "devices.json"), DevicesFile{});
    EXPECT_EQ(keychain.read("dev-1").value(), std::nullopt);
    EXPECT_FALSE(fs::exists(data / "keychain" / KeychainPreviewKeys::service / "dev-1"));
}

TEST(KeychainPreviewKeys, KeepsKeyBytesPerDeviceAndRefusesThePublicSimulatorKey) {
    TemporaryDirectory dir;
    const fs::path root = fs::path(dir.path()) / "data" / "keychain";
    KeychainPreviewKeys keys(root);
    const auto first = bytesOf(PushPreviewKey::generate());
    ASSERT_TRUE(keys.insertIfAbsent(first, "dev-1"));
    ASSERT_TRUE(keys.insertIfAbsent(bytesOf(PushPreviewKey::generate()), "dev-1"));
    EXPECT_EQ(keys.read("dev-1").value(), first);
    EXPECT_EQ(keys.read("dev-2").value(), std::nullopt);
    EXPECT_TRUE(fs::exists(root / "com.corvane.nuvik.host.push-preview" / "dev-1"));

    const auto simulator = bytesOf(PushPreviewKey::simulatorTest());
    auto refused = keys.insertIfAbsent(simulator, "dev-2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), DeviceStoreError::previewKeyUnavailable);
    EXPECT_FALSE(fs::exists(root / KeychainPreviewKeys::service / "dev-2"));
    // Planted by something else: still never handed out as a device's key.
    ASSERT_TRUE(Keychain(root).insertIfAbsent(KeychainPreviewKeys::service, "dev-3",
                                              std::string(simulator.begin(), simulator.end())));
    auto planted = keys.read("dev-3");
    ASSERT_FALSE(planted);
    EXPECT_EQ(planted.error(), DeviceStoreError::previewKeyUnavailable);
    EXPECT_TRUE(keys.remove("dev-3"));
    EXPECT_TRUE(keys.remove("dev-3"));
    EXPECT_EQ(keys.read("dev-3").value(), std::nullopt);
}

TEST(DeviceStore, ABadDevicesFileIsNeverOverwritten) {
    const std::vector<std::string> contents = {
        R"({"devices":[{"id":"dev-1","name":"n","pairedAt":1740821400,"tokenSHA256":"t"}]})",
        "{not json",
        "",
        R"({"devices":[{"id":"dev-1"}]})",
    };
    for (const auto& content : contents) {
        StoreFixture f;
        writeText(f.devicesPath, content);
        EXPECT_TRUE(f.store.list().empty()) << content;
        EXPECT_FALSE(f.store.contains("dev-1")) << content;
        auto revoked = f.store.revoke("dev-1");
        ASSERT_FALSE(revoked) << content;
        EXPECT_FALSE(revoked.error().error) << content;
        EXPECT_TRUE(revoked.error().message.starts_with("devices.json: ")) << revoked.error().message;
        EXPECT_FALSE(f.store.recoverPreviewKeys()) << content;
        EXPECT_FALSE(f.store.read()) << content;
        EXPECT_EQ(readText(f.devicesPath), content);
        EXPECT_TRUE(f.keys->removed.empty());
    }

    StoreFixture f;
    fs::create_directories(f.devicesPath);
    EXPECT_TRUE(f.store.list().empty());
    auto revoked = f.store.revoke("dev-1");
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().message, "cannot read " + f.devicesPath.string() + ": Is a directory");
}

TEST(DeviceStore, AFailedWriteFailsTheRevocationAndKeepsTheFile) {
    StoreFixture f;
    f.keys->items["dev-1"] = {1};
    writeFile(f.devicesPath, DevicesFile{{device("dev-1")}, std::nullopt});
    const std::string before = readText(f.devicesPath);
    f.store.setDevicesWriter([](std::string_view, const fs::path&) -> std::expected<void, SecureFileError> {
        return std::unexpected(SecureFileError{"cannot write: disk full"});
    });
    auto revoked = f.store.revoke("dev-1");
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error(), DeviceStoreFailure::file("cannot write: disk full"));
    EXPECT_EQ(readText(f.devicesPath), before);
    // The key stays until the device is really gone.
    EXPECT_TRUE(f.keys->removed.empty());
    EXPECT_TRUE(f.store.contains("dev-1"));
}

TEST(DeviceStore, ALockThatCannotBeTakenFailsEveryChange) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& data)> plant;
        std::string messageStart;
    };
    const std::vector<Case> cases = {
        {"lock file is a folder", [](const fs::path& d) { fs::create_directories(d / "devices.lock"); }, "cannot lock "},
        {"lock file is a symbolic link",
         [](const fs::path& d) {
             fs::create_directories(d);
             fs::create_symlink(d / "elsewhere", d / "devices.lock");
         },
         "cannot lock "},
        {"data folder below a file",
         [](const fs::path& d) {
             fs::create_directories(d.parent_path());
             writeText(d.parent_path() / "file", "x");
         },
         "cannot create the folder "},
    };
    for (const auto& c : cases) {
        TemporaryDirectory dir;
        fs::path data = fs::path(dir.path()) / "data";
        c.plant(data);
        if (std::string(c.name) == "data folder below a file") data = fs::path(dir.path()) / "file" / "data";
        auto keys = std::make_shared<MemoryKeys>();
        DeviceStore store(data, std::nullopt, keys);
        auto revoked = store.revoke("dev-1");
        ASSERT_FALSE(revoked) << c.name;
        EXPECT_TRUE(revoked.error().message.starts_with(c.messageStart)) << c.name << ": " << revoked.error().message;
        auto recovered = store.recoverPreviewKeys();
        ASSERT_FALSE(recovered) << c.name;
        EXPECT_FALSE(fs::exists(data / "elsewhere")) << c.name;
    }
}

TEST(DeviceStore, WaitsForTheLockHeldElsewhere) {
    StoreFixture f;
    writeFile(f.devicesPath, DevicesFile{{device("dev-1")}, std::nullopt});
    const int fd = ::open((f.data / "devices.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    std::atomic<bool> done{false};
    std::thread revoking([&] {
        EXPECT_EQ(f.store.revoke("dev-1"), true);
        done = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(done.load());
    // Readers take no lock.
    DeviceStore reader(f.data, std::nullopt, std::make_shared<MemoryKeys>());
    EXPECT_EQ(ids(reader.list()), std::vector<std::string>{"dev-1"});
    ::close(fd);
    revoking.join();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(decoded(f.devicesPath).devices.empty());
}

TEST(DeviceStore, ConcurrentRevocationsByManyStoresLoseNothing) {
    TemporaryDirectory dir;
    const fs::path data = fs::path(dir.path()) / "data";
    const fs::path devicesPath = data / "devices.json";
    DevicesFile file;
    constexpr int perThread = 6, threads = 4;
    for (int i = 0; i < perThread * threads; ++i) file.devices.push_back(device("dev-" + std::to_string(i)));
    file.devices.push_back(device("dev-kept"));
    writeFile(devicesPath, file);

    // Each thread is its own store, as separate processes are: only the file
    // lock keeps one's read-modify-write from undoing another's.
    std::vector<std::thread> workers;
    std::atomic<int> revoked{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto keys = std::make_shared<MemoryKeys>();
            DeviceStore store(data, std::nullopt, keys);
            for (int i = 0; i < perThread; ++i) {
                if (store.revoke("dev-" + std::to_string(t + i * threads)) == true) ++revoked;
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(revoked.load(), perThread * threads);
    EXPECT_EQ(decoded(devicesPath), (DevicesFile{{device("dev-kept")}, std::nullopt}));
}

TEST(DeviceStore, FixtureModeUsesItsOwnFileAndKeys) {
    TemporaryDirectory dir;
    const fs::path data = fs::path(dir.path()) / "data";
    writeFile(data / "devices.json", DevicesFile{{device("dev-1")}, std::nullopt});
    writeFile(data / "fixture-devices.json", DevicesFile{{device("dev-1"), device("dev-f")}, std::nullopt});
    const std::string real = readText(data / "devices.json");

    DeviceStore fixture(data, std::string("ABCD-EFGH"));
    EXPECT_EQ(fixture.devicesPath(), data / "fixture-devices.json");
    EXPECT_EQ(fixture.codesPath(), data / "pairing-codes.json");
    EXPECT_EQ(fixture.revoke("dev-1"), true);
    EXPECT_EQ(ids(fixture.list()), std::vector<std::string>{"dev-f"});
    EXPECT_EQ(readText(data / "devices.json"), real);
    // In-memory keys: no keychain on disk.
    EXPECT_FALSE(fs::exists(data / "keychain"));
}

TEST(DeviceStoreRecovery, MovesInlineKeysIntoTheKeyStore) {
    StoreFixture f;
    const auto key = PushPreviewKey::generate();
    DeviceRecord legacy = device("dev-1");
    legacy.pushPreviewKey = key;
    DeviceRecord withoutKey = device("dev-2");
    writeFile(f.devicesPath, DevicesFile{{legacy, withoutKey}, std::nullopt});

    ASSERT_TRUE(f.store.recoverPreviewKeys());
    EXPECT_EQ(f.keys->items.at("dev-1"), bytesOf(key));
    DeviceRecord moved = device("dev-1");
    moved.pushPreviewKeyId = key.id;
    EXPECT_EQ(decoded(f.devicesPath), (DevicesFile{{moved, withoutKey}, std::nullopt}));
    // Nothing is made for a device that had no key.
    EXPECT_FALSE(f.keys->items.contains("dev-2"));

    // A second start finds the steady state and writes nothing.
    const auto before = fs::last_write_time(f.devicesPath);
    f.store.setDevicesWriter([](std::string_view, const fs::path&) -> std::expected<void, SecureFileError> {
        ADD_FAILURE() << "unexpected write";
        return {};
    });
    ASSERT_TRUE(f.store.recoverPreviewKeys());
    EXPECT_EQ(fs::last_write_time(f.devicesPath), before);
}

TEST(DeviceStoreRecovery, LeavesRecordsItCannotReconcileForTheNextStart) {
    const auto key = PushPreviewKey::generate();
    const auto other = PushPreviewKey::generate();
    struct Case {
        const char* name;
        std::optional<PushPreviewKey> inlineKey;
        std::optional<DevicePreviewKeys::Bytes> stored;
        bool failInsert = false;
    };
    const std::vector<Case> cases = {
        {"inline key of the wrong size", PushPreviewKey{key.id, "a2V5"}, std::nullopt},
        {"inline key whose id does not match", PushPreviewKey{other.id, key.key}, std::nullopt},
        {"the public simulator key", PushPreviewKey::simulatorTest(), std::nullopt},
        {"key store holds other bytes", key, bytesOf(other)},
        {"key store refuses the insert", key, std::nullopt, true},
    };
    for (const auto& c : cases) {
        StoreFixture f;
        DeviceRecord legacy = device("dev-1");
        legacy.pushPreviewKey = c.inlineKey;
        if (c.stored) f.keys->items["dev-1"] = *c.stored;
        f.keys->failInsert = c.failInsert;
        writeFile(f.devicesPath, DevicesFile{{legacy}, std::vector<std::string>{"dev-gone"}});
        f.keys->items["dev-gone"] = {7};

        // Recovery itself succeeds; only the pending deletion is done.
        ASSERT_TRUE(f.store.recoverPreviewKeys()) << c.name;
        EXPECT_EQ(decoded(f.devicesPath), (DevicesFile{{legacy}, std::nullopt})) << c.name;
        EXPECT_EQ(f.keys->items.contains("dev-1"), c.stored.has_value()) << c.name;
        if (c.stored) {
            EXPECT_EQ(f.keys->items.at("dev-1"), *c.stored) << c.name;
        }
        EXPECT_FALSE(f.keys->items.contains("dev-gone")) << c.name;
    }
}

TEST(DeviceStoreRecovery, FinishesPendingDeletionsThatCanBeFinished) {
    StoreFixture f;
    writeFile(f.devicesPath, DevicesFile{{device("dev-1")}, std::vector<std::string>{"dev-a", "dev-b", "dev-a"}});
    f.keys->failRemove = true;
    ASSERT_TRUE(f.store.recoverPreviewKeys());
    EXPECT_EQ(decoded(f.devicesPath).pendingKeyDeletes, (std::vector<std::string>{"dev-a", "dev-b", "dev-a"}));

    f.keys->failRemove = false;
    ASSERT_TRUE(f.store.recoverPreviewKeys());
    EXPECT_EQ(decoded(f.devicesPath), (DevicesFile{{device("dev-1")}, std::nullopt}));
    EXPECT_EQ(f.keys->removed, (std::vector<std::string>{"dev-a", "dev-b"}));
}

TEST(DeviceStore, QueuedWorkRunsOffTheCallersThreadAndReportsItsFailure) {
    StoreFixture f;
    testing::IoPool pool;
    std::thread::id caller, worker;
    pool.run([&]() -> boost::asio::awaitable<void> {
        caller = std::this_thread::get_id();
        auto op = f.store.onQueue([&] { worker = std::this_thread::get_id(); });
        co_await std::move(op);
    });
    EXPECT_NE(worker, std::thread::id{});
    EXPECT_NE(worker, caller);
    EXPECT_THROW(pool.run([&]() -> boost::asio::awaitable<void> {
        auto op = f.store.onQueue([] { throw std::runtime_error("failed"); });
        co_await std::move(op);
    }),
                 std::runtime_error);
}

}  // namespace
}  // namespace nuvik::host
