// A bearer token names its paired device through the stored digest only.
#include <filesystem>

#include <gtest/gtest.h>

#include "Devices/DeviceStore.hpp"
#include "Devices/DeviceTestSupport.hpp"
#include "Devices/MemoryPreviewKeys.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

struct Store {
    TemporaryDirectory dir;
    fs::path data = fs::path(dir.path()) / "data";
    std::shared_ptr<testing::MemoryKeys> keys = std::make_shared<testing::MemoryKeys>();
    DeviceStore store{data, std::nullopt, keys};

    void put(const std::vector<std::pair<std::string, std::string>>& devices) {
        DevicesFile file;
        for (const auto& [id, token] : devices) {
            DeviceRecord record;
            record.id = id;
            record.name = id + " phone";
            record.tokenSHA256 = DeviceStore::sha256(token);
            record.pairedAt = *DateCoding::parse("2025-03-01T09:30:00Z");
            file.devices.push_back(record);
        }
        testing::putDevices(store.devicesPath(), file);
    }
    std::optional<std::string> who(std::string_view token) {
        auto device = store.authenticate(token);
        return device ? std::optional<std::string>(device->id) : std::nullopt;
    }
};

TEST(DeviceStoreAuthentication, ThePairingTokenNamesItsDeviceAndNothingElseDoes) {
    Store s;
    auto code = s.store.createPairingCode();
    ASSERT_TRUE(code);
    auto paired = s.store.pair(code->code, "Pocket");
    ASSERT_TRUE(paired);
    auto device = s.store.authenticate(paired->token);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->id, paired->deviceId);
    EXPECT_EQ(device->name, "Pocket");
    // Only the digest is on file.
    EXPECT_EQ(testing::fileText(s.store.devicesPath()).find(paired->token), std::string::npos);

    std::string changed = paired->token;
    changed.back() = changed.back() == 'A' ? 'B' : 'A';
    EXPECT_FALSE(s.store.authenticate(changed));
    EXPECT_FALSE(s.store.authenticate(""));
    EXPECT_FALSE(s.store.authenticate(paired->token + " "));
}

TEST(DeviceStoreAuthentication, TokensOfMoreThan256CharactersAreNeverLookedUp) {
    Store s;
    const std::string at(256, 't');
    const std::string over(257, 't');
    // Multi-byte characters count as one each.
    const std::string wide = std::string("\u00E9") + std::string(255, 'w');
    s.put({{"dev-at", at}, {"dev-over", over}, {"dev-wide", wide}});
    EXPECT_EQ(s.who(at), "dev-at");
    EXPECT_EQ(s.who(wide), "dev-wide");
    // Its digest is on file, yet it is refused by its length alone.
    EXPECT_EQ(s.who(over), std::nullopt);
}

TEST(DeviceStoreAuthentication, ReadsTheFileEachTimeSoRevocationCountsAtOnce) {
    Store s;
    s.put({{"dev-a", "token-a"}, {"dev-b", "token-b"}});
    EXPECT_EQ(s.who("token-a"), "dev-a");
    EXPECT_EQ(s.who("token-b"), "dev-b");
    ASSERT_TRUE(s.store.revoke("dev-a"));
    EXPECT_EQ(s.who("token-a"), std::nullopt);
    EXPECT_EQ(s.who("token-b"), "dev-b");

    // A file someone else rewrote counts from the next call.
    s.put({{"dev-c", "token-b"}});
    EXPECT_EQ(s.who("token-b"), "dev-c");
    testing::putText(s.store.devicesPath(), "not json");
    EXPECT_EQ(s.who("token-b"), std::nullopt);
    fs::remove(s.store.devicesPath());
    EXPECT_EQ(s.who("token-b"), std::nullopt);
}

TEST(DeviceStoreAuthentication, TheFirstDeviceInFileOrderWinsATokenTwiceOnFile) {
    Store s;
    s.put({{"dev-first", "shared"}, {"dev-second", "shared"}});
    EXPECT_EQ(s.who("shared"), "dev-first");
}

}  // namespace
}  // namespace nuvik::host
