#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "Devices/DeviceStore.hpp"
#include "Devices/DeviceTestSupport.hpp"
#include "Devices/KeychainPreviewKeys.hpp"
#include "Devices/MemoryPreviewKeys.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MemoryKeys;
using testing::TemporaryDirectory;
using testing::TestClock;

struct PairingFixture {
    TemporaryDirectory dir;
    fs::path data = fs::path(dir.path()) / "data";
    fs::path devicesPath = data / "devices.json";
    fs::path codesPath = data / "pairing-codes.json";
    TestClock clock;
    std::shared_ptr<MemoryKeys> keys = std::make_shared<MemoryKeys>();
    DeviceStore store{data, std::nullopt, keys, clock.function()};

    std::string newCode() {
        auto created = store.createPairingCode();
        EXPECT_TRUE(created) << (created ? "" : created.error().message);
        return created ? created->code : std::string();
    }
};

bool isRefusal(const std::expected<DeviceStore::PairedDevice, DeviceStoreFailure>& result, DeviceStoreError error) {
    return !result && result.error().is(error);
}

TEST(DevicePairingCodes, AreDrawnFromTheAlphabetExpireInTenMinutesAndAreKeptOnlyAsDigests) {
    PairingFixture f;
    const Date start = f.clock.now();
    std::vector<std::string> codes;
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        auto created = f.store.createPairingCode();
        ASSERT_TRUE(created) << created.error().message;
        EXPECT_EQ(created->expiresAt, start + 600s);
        ASSERT_EQ(created->code.size(), 8u);
        for (char c : created->code) {
            EXPECT_NE(DeviceStore::codeAlphabet.find(c), std::string_view::npos) << created->code;
            seen.insert(c);
        }
        codes.push_back(created->code);
    }
    // 1,600 draws: a character never drawn means a wrong or biased index.
    EXPECT_EQ(seen.size(), 31u);
    EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), codes.size());

    const std::string text = testing::fileText(f.codesPath);
    const auto stored = testing::codesIn(f.codesPath);
    ASSERT_EQ(stored.codes.size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(text.find(codes[i]), std::string::npos);
        EXPECT_EQ(stored.codes[i].codeSHA256, DeviceStore::sha256(codes[i]));  // creation order
        EXPECT_EQ(stored.codes[i].expiresAt, start + 600s);
    }
    EXPECT_EQ(testing::permissions(f.codesPath), 0600u);
    EXPECT_NE(text.find("\"2025-03-01T09:40:00Z\""), std::string::npos) << text;
}

TEST(DevicePairingCodes, ExpiredCodesAreDroppedWhenTheFileIsNextWritten) {
    PairingFixture f;
    const std::string old = f.newCode();
    f.clock.advance(600s);
    const std::string fresh = f.newCode();
    const auto stored = testing::codesIn(f.codesPath);
    ASSERT_EQ(stored.codes.size(), 1u);
    EXPECT_EQ(stored.codes[0].codeSHA256, DeviceStore::sha256(fresh));
    EXPECT_NE(old, fresh);
}

TEST(DevicePairingCodes, NormalizingKeepsOnlyLettersAndDigitsInUpperCase) {
    struct Case {
        std::string typed, normalized;
    };
    for (const auto& c : std::vector<Case>{{"abcd-efgh", "ABCDEFGH"},
                                           {"  ABCD EFGH  ", "ABCDEFGH"},
                                           {"ab.cd/ef_gh!", "ABCDEFGH"},
                                           {"a\tb\nc\u00A0d", "ABCD"},
                                           {"stra\u00DFe", "STRASSE"},
                                           {"\u00E9t\u00E9 2", "\u00C9T\u00C9" "2"},
                                           {"", ""}}) {
        EXPECT_EQ(DeviceStore::normalize(c.typed), c.normalized) << c.typed;
    }
}

TEST(DevicePairing, PairsWithTheCodeAsTypedAndNeverTwice) {
    PairingFixture f;
    const std::vector<std::function<std::string(const std::string&)>> typings = {
        [](const std::string& code) { return code; },
        [](const std::string& code) {
            std::string lower = code;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            return lower;
        },
        [](const std::string& code) { return code.substr(0, 4) + "-" + code.substr(4); },
        [](const std::string& code) { return "  " + code.substr(0, 4) + " " + code.substr(4) + " \n"; },
    };
    std::vector<std::string> paired;
    for (std::size_t i = 0; i < typings.size(); ++i) {
        const std::string code = f.newCode();
        const std::string typed = typings[i](code);
        auto device = f.store.pair(typed, "Phone " + std::to_string(i));
        ASSERT_TRUE(device) << typed << ": " << device.error().message;
        paired.push_back(device->deviceId);
        EXPECT_TRUE(isRefusal(f.store.pair(typed, "Again"), DeviceStoreError::invalidCode)) << typed;
        EXPECT_TRUE(isRefusal(f.store.pair(code, "Again"), DeviceStoreError::invalidCode)) << typed;
    }
    std::vector<std::string> listed;
    for (const auto& d : f.store.list()) listed.push_back(d.id);
    EXPECT_EQ(listed, paired);
    EXPECT_TRUE(testing::codesIn(f.codesPath).codes.empty());
}

TEST(DevicePairing, TheNewDeviceHoldsOnlyTheDigestOfItsToken) {
    PairingFixture f;
    const Date pairedAt = f.clock.now() + 5s;
    const std::string code = f.newCode();
    f.clock.set(pairedAt);
    auto device = f.store.pair(code, "  Ana's phone \n");
    ASSERT_TRUE(device) << device.error().message;

    const std::string& token = device->token;
    ASSERT_EQ(token.size(), 43u);
    EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    })) << token;

    const std::string& id = device->deviceId;
    ASSERT_EQ(id.size(), 40u);
    EXPECT_TRUE(id.starts_with("dev-"));
    auto uuid = UUID::parse(id.substr(4));
    ASSERT_TRUE(uuid) << id;
    std::string lower = uuid->uuidString();
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(id.substr(4), lower);

    const auto file = testing::devicesIn(f.devicesPath);
    ASSERT_EQ(file.devices.size(), 1u);
    const DeviceRecord& record = file.devices[0];
    EXPECT_EQ(record.id, id);
    EXPECT_EQ(record.name, "Ana's phone");
    EXPECT_EQ(record.tokenSHA256, DeviceStore::sha256(token));
    EXPECT_EQ(record.pairedAt, pairedAt);
    EXPECT_FALSE(record.pushToken || record.pushEnvironment || record.activity || record.pushRelay ||
                 record.pushPreviewKey);
    EXPECT_EQ(testing::permissions(f.devicesPath), 0600u);
    // The token and the code are in no file of the data directory.
    const std::string all = testing::everyFile(f.data);
    EXPECT_EQ(all.find(token), std::string::npos);
    EXPECT_EQ(all.find(code), std::string::npos);

    // Tokens are fresh for every device.
    auto second = f.store.pair(f.newCode(), "Other");
    ASSERT_TRUE(second);
    EXPECT_NE(second->token, token);
    EXPECT_NE(second->deviceId, id);
}

TEST(DevicePairing, DeviceNamesAreTrimmedAndCutToSixtyFourCharacters) {
    struct Case {
        std::string given, stored;
    };
    std::string combining;
    for (int i = 0; i < 70; ++i) combining += "e\u0301";  // one character, two scalars
    std::string expectedCombining;
    for (int i = 0; i < 64; ++i) expectedCombining += "e\u0301";
    for (const auto& c : std::vector<Case>{{"     ", "Device"},
                                           {"", "Device"},
                                           {"\n\t \u2028", "Device"},
                                           {" " + std::string(100, 'x') + " ", std::string(64, 'x')},
                                           {std::string(63, 'y') + " z and more", std::string(63, 'y') + " "},
                                           {combining, expectedCombining},
                                           {"  Mac\u00A0", "Mac"}}) {
        PairingFixture f;
        auto device = f.store.pair(f.newCode(), c.given);
        ASSERT_TRUE(device) << c.given;
        EXPECT_EQ(f.store.list().at(0).name, c.stored) << c.given;
    }
}

TEST(DevicePairing, ACodeIsAcceptedUntilTheSecondItExpires) {
    PairingFixture f;
    const Date created = f.clock.now();
    const std::string early = f.newCode();
    const std::string late = f.newCode();
    f.clock.set(created + 599s);
    EXPECT_TRUE(f.store.pair(early, "Early"));
    f.clock.set(created + 600s);
    EXPECT_TRUE(isRefusal(f.store.pair(late, "Late"), DeviceStoreError::invalidCode));
    EXPECT_EQ(f.store.list().size(), 1u);
}

TEST(DevicePairing, TenWrongCodesInAMinuteRefuseEvenTheRightOne) {
    PairingFixture f;
    const Date start = f.clock.now();
    const std::string code = f.newCode();
    // Nine failures still leave room.
    for (int i = 0; i < 9; ++i) {
        f.clock.set(start + std::chrono::seconds(i));
        EXPECT_TRUE(isRefusal(f.store.pair("WRONG" + std::to_string(i), "x"), DeviceStoreError::invalidCode));
    }
    const std::string nineFailures = f.newCode();
    EXPECT_TRUE(f.store.pair(nineFailures, "Allowed"));  // and success does not clear the count
    f.clock.set(start + 9s);
    EXPECT_TRUE(isRefusal(f.store.pair("WRONG9", "x"), DeviceStoreError::invalidCode));

    const std::string codesBefore = testing::fileText(f.codesPath);
    for (auto at : {start + 10s, start + 59s, start + 60s}) {
        f.clock.set(at);
        EXPECT_TRUE(isRefusal(f.store.pair(code, "Refused"), DeviceStoreError::tooManyAttempts));
    }
    // Refusals neither consume the code nor count as failures.
    EXPECT_EQ(testing::fileText(f.codesPath), codesBefore);
    f.clock.set(start + 61s);  // the failure at `start` is now more than 60 s old
    auto device = f.store.pair(code, "Finally");
    ASSERT_TRUE(device) << device.error().message;
    // The window slides: nine failures remain, one more refuses again.
    EXPECT_TRUE(isRefusal(f.store.pair("WRONG10", "x"), DeviceStoreError::invalidCode));
    EXPECT_TRUE(isRefusal(f.store.pair(f.newCode(), "x"), DeviceStoreError::tooManyAttempts));
    EXPECT_EQ(f.store.list().size(), 2u);

    // Each store instance (each process) counts its own failures.
    DeviceStore other(f.data, std::nullopt, f.keys, f.clock.function());
    EXPECT_TRUE(other.pair(f.newCode(), "Elsewhere"));
}

TEST(DevicePairing, MissingOrBrokenCodeFilesAcceptNoCode) {
    for (const std::string content : {"", "{not json", R"({"codes":[{"codeSHA256":"x","expiresAt":12}]})"}) {
        PairingFixture f;
        const std::string code = f.newCode();
        testing::putText(f.codesPath, content);
        EXPECT_TRUE(isRefusal(f.store.pair(code, "x"), DeviceStoreError::invalidCode)) << content;
        EXPECT_EQ(testing::fileText(f.codesPath), content);
        // The next code replaces the file with itself alone.
        const std::string next = f.newCode();
        EXPECT_EQ(testing::codesIn(f.codesPath).codes.size(), 1u);
        EXPECT_TRUE(f.store.pair(next, "y")) << content;
    }
}

TEST(DevicePairing, ACodeFileThatCannotBeWrittenShowsNoCode) {
    PairingFixture f;
    fs::create_directories(f.codesPath / "occupied");
    auto created = f.store.createPairingCode();
    ASSERT_FALSE(created);
    EXPECT_FALSE(created.error().error);
    EXPECT_TRUE(fs::is_directory(f.codesPath));
}

TEST(DevicePairing, ABrokenDevicesFileKeepsTheCodeForLater) {
    PairingFixture f;
    const std::string code = f.newCode();
    const std::string broken = R"({"devices":[{"id":"dev-1","name":"n","pairedAt":1740821400,"tokenSHA256":"t"}]})";
    testing::putText(f.devicesPath, broken);
    auto refused = f.store.pair(code, "Phone");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().error);
    EXPECT_TRUE(refused.error().message.starts_with("devices.json: ")) << refused.error().message;
    EXPECT_EQ(testing::fileText(f.devicesPath), broken);
    // Not counted as a wrong code, and the code is still there.
    EXPECT_EQ(testing::codesIn(f.codesPath).codes.size(), 1u);

    fs::remove(f.devicesPath);
    EXPECT_TRUE(f.store.pair(code, "Phone"));
}

TEST(DevicePairing, ADevicesFileThatCannotBeWrittenUsesTheCodeUpAndPairsNothing) {
    PairingFixture f;
    const std::string code = f.newCode();
    f.store.setDevicesWriter([](std::string_view, const fs::path&) -> std::expected<void, SecureFileError> {
        return std::unexpected(SecureFileError{"cannot write: disk full"});
    });
    auto refused = f.store.pair(code, "Phone");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), DeviceStoreFailure::file("cannot write: disk full"));
    EXPECT_FALSE(fs::exists(f.devicesPath));
    EXPECT_TRUE(testing::codesIn(f.codesPath).codes.empty());
    EXPECT_TRUE(f.keys->items.empty());
}

TEST(DevicePairing, TheNewDeviceGetsAPreviewKeyKeptOnlyInTheKeyStore) {
    TemporaryDirectory dir;
    const fs::path data = fs::path(dir.path()) / "data";
    // The real secrets store of the data directory.
    auto keys = std::make_shared<KeychainPreviewKeys>(Keychain::defaultRoot(data));
    DeviceStore store(data, std::nullopt, keys);
    auto code = store.createPairingCode();
    ASSERT_TRUE(code);
    auto device = store.pair(code->code, "Phone");
    ASSERT_TRUE(device) << device.error().message;
    ASSERT_TRUE(device->pushKey);
    const PushPreviewKey& key = *device->pushKey;
    EXPECT_TRUE(key.isValid());
    EXPECT_EQ(key.key.size(), 44u);

    const auto record = testing::devicesIn(data / "devices.json").devices.at(0);
    EXPECT_EQ(record.pushPreviewKeyId, key.id);
    EXPECT_FALSE(record.pushPreviewKey);
    EXPECT_EQ(testing::fileText(data / "devices.json").find(key.key), std::string::npos);

    const fs::path item = Keychain::defaultRoot(data) / KeychainPreviewKeys::service / device->deviceId;
    ASSERT_TRUE(fs::is_regular_file(item));
    EXPECT_EQ(testing::permissions(item), 0600u);
    const auto bytes = key.keyData();
    EXPECT_EQ(testing::fileText(item), std::string(bytes->begin(), bytes->end()));
    // Asking again gives the same key.
    auto again = store.pushPreviewKey(device->deviceId);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, key);
}

TEST(DevicePairing, AKeyStoreThatFailsStillPairsWithoutAKey) {
    PairingFixture f;
    f.keys->failInsert = true;
    auto device = f.store.pair(f.newCode(), "Phone");
    ASSERT_TRUE(device) << device.error().message;
    EXPECT_FALSE(device->pushKey);
    const auto record = f.store.list().at(0);
    EXPECT_FALSE(record.pushPreviewKeyId);
    EXPECT_FALSE(record.pushPreviewKey);

    f.keys->failInsert = false;
    f.keys->failRead = true;
    auto second = f.store.pair(f.newCode(), "Other");
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->pushKey);
    EXPECT_EQ(f.store.list().size(), 2u);
}

TEST(DevicePairing, TheFixtureCodePairsAnyNumberOfTimesInItsOwnFile) {
    TemporaryDirectory dir;
    const fs::path data = fs::path(dir.path()) / "data";
    testing::putText(data / "devices.json", R"({"devices":[]})");
    const std::string before = testing::fileText(data / "devices.json");
    DeviceStore store(data, std::string("demo-2345"));
    for (const std::string typed : {"DEMO2345", "demo 2345", "De-Mo-23-45"}) {
        auto device = store.pair(typed, "Demo");
        ASSERT_TRUE(device) << typed;
        EXPECT_TRUE(device->pushKey) << typed;  // the fixture's in-memory keys
    }
    EXPECT_TRUE(isRefusal(store.pair("DEMO2346", "Demo"), DeviceStoreError::invalidCode));
    EXPECT_EQ(testing::devicesIn(data / "fixture-devices.json").devices.size(), 3u);
    EXPECT_EQ(testing::fileText(data / "devices.json"), before);
    EXPECT_FALSE(fs::exists(data / "pairing-codes.json"));
    // Created codes work beside it.
    auto code = store.createPairingCode();
    ASSERT_TRUE(code);
    EXPECT_TRUE(store.pair(code->code, "Created"));
}

TEST(DevicePairing, ACodePairsOneDeviceWhenStoresRaceForIt) {
    PairingFixture f;
    constexpr int codes = 5, contenders = 4;
    std::vector<std::string> created;
    for (int i = 0; i < codes; ++i) created.push_back(f.newCode());

    // Separate stores, as separate processes: only the file lock keeps them apart.
    std::atomic<int> paired{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < contenders; ++t) {
        threads.emplace_back([&, t] {
            DeviceStore store(f.data, std::nullopt, std::make_shared<MemoryKeys>(), f.clock.function());
            for (int i = 0; i < codes; ++i) {
                auto result = store.pair(created[static_cast<std::size_t>((i + t) % codes)], "Racer");
                if (result) ++paired;
                else if (result.error().is(DeviceStoreError::invalidCode)) ++refused;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(paired.load(), codes);
    EXPECT_EQ(refused.load(), codes * (contenders - 1));
    EXPECT_EQ(f.store.list().size(), static_cast<std::size_t>(codes));
}

TEST(DeviceStoreDigests, MatchPublishedVectorsAndCompareWholeTexts) {
    EXPECT_EQ(DeviceStore::sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(DeviceStore::sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(DeviceStore::sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Over the UTF-8 bytes: "é" is C3 A9.
    EXPECT_EQ(DeviceStore::sha256("\u00E9"), DeviceStore::sha256(std::string("\xC3\xA9")));
    EXPECT_NE(DeviceStore::sha256("\u00E9"), DeviceStore::sha256("e\u0301"));

    EXPECT_TRUE(DeviceStore::constantTimeEqual("", ""));
    EXPECT_TRUE(DeviceStore::constantTimeEqual("abc", "abc"));
    EXPECT_FALSE(DeviceStore::constantTimeEqual("abc", "abcd"));
    EXPECT_FALSE(DeviceStore::constantTimeEqual("abc", "abd"));
    EXPECT_FALSE(DeviceStore::constantTimeEqual("xbc", "abc"));
    EXPECT_FALSE(DeviceStore::constantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace nuvik::host
