#include <filesystem>

#include <gtest/gtest.h>

#include "Devices/DeviceStore.hpp"
#include "Devices/DeviceTestSupport.hpp"
#include "Devices/MemoryPreviewKeys.hpp"
#include "Push/PushTokens.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using Push::PushTarget;
using testing::MemoryKeys;
using testing::TemporaryDirectory;

DeviceRecord device(std::string id) {
    DeviceRecord r;
    r.id = std::move(id);
    r.name = "Phone";
    r.tokenSHA256 = std::string(64, 'a');
    r.pairedAt = *DateCoding::parse("2025-03-01T09:30:00Z");
    return r;
}

DeviceRecord withToken(DeviceRecord r, std::string token, PushEnvironment environment = PushEnvironment::production) {
    r.pushToken = std::move(token);
    r.pushEnvironment = environment;
    return r;
}

PushRelayRegistration relay() {
    PushRelayRegistration registration;
    registration.relay = "https://relay.example";
    registration.handle = "h-1";
    registration.sendKey = "sk";
    registration.environment = PushEnvironment::sandbox;
    return registration;
}

DevicePreviewKeys::Bytes bytesOf(const PushPreviewKey& key) {
    auto data = key.keyData();
    return {data->begin(), data->end()};
}

struct PushFixture {
    TemporaryDirectory dir;
    fs::path data = fs::path(dir.path()) / "data";
    fs::path devicesPath = data / "devices.json";
    std::shared_ptr<MemoryKeys> keys = std::make_shared<MemoryKeys>();
    DeviceStore store{data, std::nullopt, keys};

    void put(std::vector<DeviceRecord> devices) { testing::putDevices(devicesPath, DevicesFile{std::move(devices), {}}); }
    DeviceRecord stored(std::string_view id) {
        for (const auto& d : testing::devicesIn(devicesPath).devices)
            if (d.id == id) return d;
        ADD_FAILURE() << "no device " << id;
        return {};
    }
};

const std::string token16 = "00aabbccddeeff11";

TEST(PushTokens, AcceptOnlyEvenRunsOfSixteenToTwoHundredHexadecimalDigits) {
    struct Case {
        std::string token;
        bool valid;
    };
    for (const auto& c : std::vector<Case>{{std::string(16, 'a'), true},
                                           {std::string(200, 'F'), true},
                                           {"0123456789ABCDEFabcdef", true},
                                           {std::string(14, 'a'), false},
                                           {std::string(202, 'a'), false},
                                           {std::string(17, 'a'), false},
                                           {std::string(15, 'a') + "g", false},
                                           {std::string(15, 'a') + " ", false},
                                           {"", false}}) {
        EXPECT_EQ(Push::PushTokens::isValid(c.token), c.valid) << c.token;
    }
}

TEST(DevicePushTokens, AreStoredTrimmedInLowerCaseOrRefusedWithoutTouchingTheFile) {
    PushFixture f;
    f.put({device("dev-1")});
    ASSERT_TRUE(f.store.setPushToken(" \n00AABBCCDDEEFF11\t ", PushEnvironment::sandbox, "dev-1"));
    auto record = f.stored("dev-1");
    EXPECT_EQ(record.pushToken, token16);
    EXPECT_EQ(record.pushEnvironment, PushEnvironment::sandbox);

    const std::string before = testing::fileText(f.devicesPath);
    for (const std::string& bad : std::vector<std::string>{std::string(14, 'a'), std::string(202, 'a'),
                                                            std::string(17, 'a'), std::string(15, 'a') + "g", ""}) {
        auto refused = f.store.setPushToken(bad, PushEnvironment::production, "dev-1");
        ASSERT_FALSE(refused) << bad;
        EXPECT_TRUE(refused.error().is(DeviceStoreError::invalidPushToken)) << bad;
    }
    EXPECT_EQ(testing::fileText(f.devicesPath), before);

    // An invalid token is refused before the file is read: even a broken file.
    testing::putText(f.devicesPath, "{broken");
    auto refused = f.store.setPushToken("zz", PushEnvironment::production, "dev-1");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(DeviceStoreError::invalidPushToken));
    auto unreadable = f.store.setPushToken(token16, PushEnvironment::production, "dev-1");
    ASSERT_FALSE(unreadable);
    EXPECT_FALSE(unreadable.error().error);
    EXPECT_EQ(testing::fileText(f.devicesPath), "{broken");
}

TEST(DevicePushTokens, ATokenMovesToItsNewDeviceAndReplacesTheRelay) {
    PushFixture f;
    DeviceRecord second = device("dev-2");
    second.pushRelay = relay();
    f.put({withToken(device("dev-1"), token16), second, withToken(device("dev-3"), std::string(16, 'b'))});
    ASSERT_TRUE(f.store.setPushToken(token16, PushEnvironment::sandbox, "dev-2"));
    EXPECT_FALSE(f.stored("dev-1").pushToken);
    EXPECT_FALSE(f.stored("dev-1").pushEnvironment);
    const auto moved = f.stored("dev-2");
    EXPECT_EQ(moved.pushToken, token16);
    EXPECT_EQ(moved.pushEnvironment, PushEnvironment::sandbox);
    EXPECT_FALSE(moved.pushRelay);
    EXPECT_EQ(f.stored("dev-3").pushToken, std::string(16, 'b'));
}

TEST(DevicePushTokens, ChangesNothingWhenThereIsNothingToChange) {
    PushFixture f;
    f.put({withToken(device("dev-1"), token16, PushEnvironment::sandbox)});
    const std::string stamp = testing::writeStamp(f.devicesPath);
    const std::string bytes = testing::fileText(f.devicesPath);
    EXPECT_TRUE(f.store.setPushToken("00AABBCCDDEEFF11", PushEnvironment::sandbox, "dev-1"));
    EXPECT_TRUE(f.store.setPushToken(token16, PushEnvironment::production, "dev-unknown"));
    EXPECT_EQ(f.store.removePushToken("00AABBCCDDEEFF11"), false);  // not normalised
    EXPECT_EQ(f.store.removePushToken(" " + token16), false);
    EXPECT_EQ(f.store.removePushToken(std::string(16, 'c')), false);
    EXPECT_EQ(testing::writeStamp(f.devicesPath), stamp);
    EXPECT_EQ(testing::fileText(f.devicesPath), bytes);

    // Another environment is a change.
    EXPECT_TRUE(f.store.setPushToken(token16, PushEnvironment::production, "dev-1"));
    EXPECT_NE(testing::writeStamp(f.devicesPath), stamp);
    EXPECT_EQ(f.stored("dev-1").pushEnvironment, PushEnvironment::production);

    // Without any devices file nothing is created.
    PushFixture empty;
    EXPECT_TRUE(empty.store.setPushToken(token16, PushEnvironment::production, "dev-1"));
    EXPECT_EQ(empty.store.removePushToken(token16), false);
    EXPECT_FALSE(fs::exists(empty.devicesPath));
}

TEST(DevicePushTokens, RemovingATokenDropsItFromEveryDeviceThatHasIt) {
    PushFixture f;
    // A hand-edited file may give one token to two devices.
    f.put({withToken(device("dev-1"), token16), withToken(device("dev-2"), token16),
           withToken(device("dev-3"), std::string(16, 'b'))});
    EXPECT_EQ(f.store.removePushToken(token16), true);
    for (const auto* id : {"dev-1", "dev-2"}) {
        EXPECT_FALSE(f.stored(id).pushToken) << id;
        EXPECT_FALSE(f.stored(id).pushEnvironment) << id;
    }
    EXPECT_EQ(f.stored("dev-3").pushToken, std::string(16, 'b'));

    testing::putText(f.devicesPath, "{broken");
    auto failed = f.store.removePushToken(std::string(16, 'b'));
    ASSERT_FALSE(failed);
    EXPECT_EQ(testing::fileText(f.devicesPath), "{broken");
}

TEST(DevicePushTargets, ListDevicesWithATokenAndEnvironmentInFileOrder) {
    PushFixture f;
    const PushPreviewKey key = PushPreviewKey::generate();
    DeviceRecord keyed = withToken(device("dev-keyed"), std::string(16, '1'), PushEnvironment::sandbox);
    keyed.pushPreviewKeyId = key.id;
    f.keys->items["dev-keyed"] = bytesOf(key);
    DeviceRecord lost = withToken(device("dev-lost"), std::string(16, '2'));
    lost.pushPreviewKeyId = "0123456789abcdef";
    DeviceRecord noEnvironment = device("dev-noenv");
    noEnvironment.pushToken = std::string(16, '3');
    DeviceRecord plain = withToken(device("dev-plain"), std::string(16, '4'));
    f.put({keyed, device("dev-none"), lost, noEnvironment, plain});

    const std::vector<PushTarget> withoutPreview = f.store.pushTargets(false);
    const std::vector<PushTarget> expectedWithout = {
        {"dev-keyed", std::string(16, '1'), PushEnvironment::sandbox, key.id, std::nullopt},
        {"dev-lost", std::string(16, '2'), PushEnvironment::production, "0123456789abcdef", std::nullopt},
        {"dev-plain", std::string(16, '4'), PushEnvironment::production, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(withoutPreview, expectedWithout);

    const std::vector<PushTarget> withPreview = f.store.pushTargets(true);
    const std::vector<PushTarget> expectedWith = {
        {"dev-keyed", std::string(16, '1'), PushEnvironment::sandbox, key.id, key},
        // A key the key store lost gives no preview, but the phone still learns its identifier.
        {"dev-lost", std::string(16, '2'), PushEnvironment::production, "0123456789abcdef", std::nullopt},
        {"dev-plain", std::string(16, '4'), PushEnvironment::production, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(withPreview, expectedWith);
    // Listing never makes a key.
    EXPECT_EQ(f.keys->items.size(), 1u);

    const std::vector<PushTarget> one = f.store.pushTargets(true, std::string_view("dev-plain"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].deviceId, "dev-plain");
    EXPECT_TRUE(f.store.pushTargets(true, std::string_view("dev-none")).empty());
    EXPECT_TRUE(f.store.pushTargets(false, std::string_view("dev-absent")).empty());
}

TEST(DevicePushTargets, MoveAnInlineKeyIntoTheKeyStoreWhenPreviewsAreAsked) {
    PushFixture f;
    const PushPreviewKey key = PushPreviewKey::generate();
    DeviceRecord old = withToken(device("dev-old"), token16);
    old.pushPreviewKey = key;
    f.put({old});

    const std::vector<PushTarget> plain = f.store.pushTargets(false);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].pairingKeyID, key.id);  // from the valid inline key
    EXPECT_TRUE(f.keys->items.empty());

    const std::vector<PushTarget> targets = f.store.pushTargets(true);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].previewKey, key);
    EXPECT_EQ(targets[0].pairingKeyID, key.id);
    EXPECT_EQ(f.keys->items.at("dev-old"), bytesOf(key));
    const auto record = f.stored("dev-old");
    EXPECT_EQ(record.pushPreviewKeyId, key.id);
    EXPECT_FALSE(record.pushPreviewKey);
    EXPECT_EQ(testing::fileText(f.devicesPath).find(key.key), std::string::npos);
}

TEST(DevicePushTargets, AreEmptyWhenTheFilesCannotBeUsed) {
    PushFixture f;
    testing::putText(f.devicesPath, "{broken");
    EXPECT_TRUE(f.store.pushTargets(true).empty());

    TemporaryDirectory dir;
    const fs::path data = fs::path(dir.path()) / "data";
    testing::putDevices(data / "devices.json", DevicesFile{{withToken(device("dev-1"), token16)}, {}});
    fs::create_directories(data / "devices.lock");
    DeviceStore locked(data, std::nullopt, std::make_shared<MemoryKeys>());
    EXPECT_TRUE(locked.pushTargets(false).empty());
    EXPECT_EQ(locked.list().size(), 1u);
}

TEST(DevicePreviewKeysOnRequest, AreMadeOnceAndNeverSilentlyReplaced) {
    PushFixture f;
    DeviceRecord lost = device("dev-lost");
    lost.pushPreviewKeyId = "0123456789abcdef";
    const PushPreviewKey stored = PushPreviewKey::generate();
    DeviceRecord mismatched = device("dev-mismatched");
    mismatched.pushPreviewKeyId = PushPreviewKey::generate().id;
    f.keys->items["dev-mismatched"] = bytesOf(stored);
    f.put({device("dev-new"), lost, mismatched});

    auto made = f.store.pushPreviewKey("dev-new");
    ASSERT_TRUE(made && *made);
    EXPECT_EQ((*made)->key.size(), 44u);
    EXPECT_TRUE((*made)->isValid());
    EXPECT_EQ(f.keys->items.at("dev-new"), bytesOf(**made));
    EXPECT_EQ(f.stored("dev-new").pushPreviewKeyId, (*made)->id);
    const std::string stamp = testing::writeStamp(f.devicesPath);
    auto again = f.store.pushPreviewKey("dev-new");
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, **made);
    EXPECT_EQ(testing::writeStamp(f.devicesPath), stamp);  // steady state reads only

    const std::string before = testing::fileText(f.devicesPath);
    for (const auto* id : {"dev-lost", "dev-mismatched"}) {
        auto refused = f.store.pushPreviewKey(id);
        ASSERT_FALSE(refused) << id;
        EXPECT_TRUE(refused.error().is(DeviceStoreError::previewKeyUnavailable)) << id;
    }
    EXPECT_EQ(testing::fileText(f.devicesPath), before);
    EXPECT_FALSE(f.keys->items.contains("dev-lost"));

    auto unknown = f.store.pushPreviewKey("dev-unknown");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);

    f.keys->failRead = true;
    auto failing = f.store.pushPreviewKey("dev-new");
    ASSERT_FALSE(failing);
    EXPECT_TRUE(failing.error().is(DeviceStoreError::previewKeyUnavailable));
}

TEST(DevicePreviewKeysOnRequest, FixtureModeReplacesALostKey) {
    TemporaryDirectory dir;
    const fs::path data = fs::path(dir.path()) / "data";
    DeviceRecord lost = device("dev-lost");
    lost.pushPreviewKeyId = "0123456789abcdef";
    testing::putDevices(data / "fixture-devices.json", DevicesFile{{lost}, {}});
    DeviceStore store(data, std::string("DEMO2345"));
    auto key = store.pushPreviewKey("dev-lost");
    ASSERT_TRUE(key && *key) << (key ? "" : key.error().message);
    EXPECT_EQ(testing::devicesIn(data / "fixture-devices.json").devices.at(0).pushPreviewKeyId, (*key)->id);
    // The new key is kept: asking again gives it back.
    auto again = store.pushPreviewKey("dev-lost");
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, **key);
}

}  // namespace
}  // namespace nuvik::host
