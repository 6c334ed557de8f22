#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "Devices/DeviceCommands.hpp"
#include "Devices/DeviceStore.hpp"
#include "Devices/KeychainPreviewKeys.hpp"
#include "Devices/MemoryPreviewKeys.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::MemoryKeys;
using testing::runHost;
using testing::TemporaryDirectory;
using namespace std::chrono_literals;

const std::string revokedLine = "Revoked dev-1. Its token stops working on the next connect.";
const std::string keyPendingLine =
    "Device revoked. Retry after Keychain access is restored to finish deleting its preview key.";

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct DataDirectory {
    TemporaryDirectory home;
    std::string data() const { return home.path() + "/data"; }
    fs::path devicesPath() const { return fs::path(data()) / "devices.json"; }
    std::map<std::string, std::string> environment() const {
        return {{"HOME", home.path()}, {"NUVIK_DATA_DIR", data()}};
    }
    void writeDevices(const std::string& json) const {
        fs::create_directories(data());
        std::ofstream(devicesPath(), std::ios::binary | std::ios::trunc) << json;
    }
    DevicesFile devices() const {
        auto file = WireCoding::decoder().decode<DevicesFile>(readText(devicesPath()));
        EXPECT_TRUE(file.has_value());
        return file ? *file : DevicesFile{};
    }
    fs::path keyItem(const std::string& id) const {
        return fs::path(data()) / "keychain" / KeychainPreviewKeys::service / id;
    }
    void storeKey(const std::string& id) const {
        auto key = PushPreviewKey::generate().keyData();
        ASSERT_TRUE(KeychainPreviewKeys(Keychain::defaultRoot(data())).insertIfAbsent({key->begin(), key->end()}, id));
    }
};

std::string deviceJSON(const std::string& id, const std::string& extra = "") {
    return R"({"id": ")" + id + R"(", "name": "Phone", "pairedAt": "2026-03-04T05:06:07Z", "tokenSHA256": "t")" +
           extra + "}";
}

TEST(DevicesList, PrintsDevicesInFileOrderWithTheirPairingTime) {
    DataDirectory d;
    auto none = runHost("nuvik-host", {"devices", "list"}, d.environment());
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "No paired devices.\n");

    d.writeDevices(R"({"devices": [
        {"id": "B-2", "name": "Phone", "pairedAt": "2026-03-04T05:06:07Z", "tokenSHA256": "t", "more": "ignored"},
        {"id": "A-1", "name": "Tab\u001b[31mlet\u0085", "pairedAt": "2026-01-02T03:04:05Z", "tokenSHA256": "t"}
    ]})");
    auto listed = runHost("nuvik-host", {"devices", "list"}, d.environment());
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out,
              "B-2  Phone  paired 2026-03-04T05:06:07Z\n"
              "A-1  Tab\uFFFD[31mlet\uFFFD  paired 2026-01-02T03:04:05Z\n");

    d.writeDevices(R"({"devices": [], "pendingKeyDeletes": ["dev-1"]})");
    EXPECT_EQ(runHost("nuvik-host", {"devices", "list"}, d.environment()).out, "No paired devices.\n");
}

TEST(DevicesList, ACorruptOrUnreadableFileIsAnErrorNotAnEmptyList) {
    DataDirectory d;
    for (const std::string& json :
         {std::string("{not json"), std::string(R"({"devices": [{"id": 1}]})"), std::string(""),
          std::string(R"({"devices": [{"id": "a", "name": "n", "pairedAt": 1772600767, "tokenSHA256": "t"}]})")}) {
        d.writeDevices(json);
        auto r = runHost("nuvik-host", {"devices", "list"}, d.environment());
        EXPECT_EQ(r.status, 1) << json;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("nuvik-host: devices.json: ")) << r.err;
    }
    fs::remove(d.devicesPath());
    fs::create_directory(d.devicesPath());
    auto r = runHost("nuvik-host", {"devices", "list"}, d.environment());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nuvik-host: cannot read " + d.devicesPath().string() + ": Is a directory\n");
}

TEST(DevicesList, PrintableReplacesControlCharacters) {
    EXPECT_EQ(DeviceCommands::printable("ok \u00e9"), "ok \u00e9");
    EXPECT_EQ(DeviceCommands::printable("a\nb\x7f" "c"), "a\uFFFDb\uFFFDc");
    EXPECT_EQ(DeviceCommands::printable("\xc2\x9b" "2J"), "\uFFFD2J");
    EXPECT_EQ(DeviceCommands::printable("\xff"), "\uFFFD");
}

TEST(DevicesRevoke, RefusesWhatIsNotPairedAndChangesNothing) {
    struct Case {
        std::optional<std::string> devicesFile;  // none: no file at all
        std::string id;
    };
    const std::string paired = R"({"devices": [)" + deviceJSON("dev-1") + "]}";
    const std::vector<Case> cases = {
        {std::nullopt, "dev-1"}, {paired, "DEV-1"}, {paired, " dev-1"}, {paired, "dev-1 "}, {paired, "dev-"},
        {paired, "dev-12"},
    };
    for (const auto& c : cases) {
        DataDirectory d;
        if (c.devicesFile) d.writeDevices(*c.devicesFile);
        auto r = runHost("nuvik-host", {"devices", "revoke", c.id}, d.environment());
        EXPECT_EQ(r.status, 1) << c.id;
        EXPECT_EQ(r.out, "") << c.id;
        EXPECT_EQ(r.err, "No device " + c.id + ". See: nuvik-host devices list\n");
        if (c.devicesFile) {
            EXPECT_EQ(readText(d.devicesPath()), *c.devicesFile) << c.id;
        } else {
            EXPECT_FALSE(fs::exists(d.devicesPath()));
        }
    }
}

TEST(DevicesRevoke, ReportsFilesAndSettingsItCannotUse) {
    struct Case {
        const char* name;
        std::string devicesFile;
        std::string configFile;
        std::string errorStart;
    };
    const std::string paired = R"({"devices": [)" + deviceJSON("dev-1") + "]}";
    const std::vector<Case> cases = {
        {"corrupt devices file", "{\"devices\": [", "", "nuvik-host: devices.json: "},
        {"time that is not text", R"({"devices": [{"id": "dev-1", "name": "n", "pairedAt": 5, "tokenSHA256": "t"}]})",
         "", "nuvik-host: devices.json: "},
        {"settings of the wrong type", paired, R"({"port": "high"})", "nuvik-host: "},
    };
    for (const auto& c : cases) {
        DataDirectory d;
        d.writeDevices(c.devicesFile);
        if (!c.configFile.empty()) std::ofstream(d.data() + "/config.json") << c.configFile;
        auto r = runHost("nuvik-host", {"devices", "revoke", "dev-1"}, d.environment());
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_TRUE(r.err.starts_with(c.errorStart)) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(readText(d.devicesPath()), c.devicesFile) << c.name;
    }
}

TEST(DevicesRevoke, RemovesTheDeviceAndItsKeyWithOneLine) {
    DataDirectory d;
    // Registered with a relay this host does not use: left alone, no relay line.
    d.writeDevices(R"({"devices": [)" +
                   deviceJSON("dev-1", R"(, "pushRelay": {"relay": "https://relay.elsewhere.example", "handle": "h",
                                          "sendKey": "k", "environment": "production"})") +
                   ", " + deviceJSON("dev-2") + "]}");
    d.storeKey("dev-1");
    d.storeKey("dev-2");
    auto r = runHost("nuvik-host", {"devices", "revoke", "dev-1"}, d.environment());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, revokedLine + "\n");
    EXPECT_EQ(r.err, "");
    auto file = d.devices();
    ASSERT_EQ(file.devices.size(), 1u);
    EXPECT_EQ(file.devices[0].id, "dev-2");
    EXPECT_FALSE(file.pendingKeyDeletes);
    EXPECT_FALSE(fs::exists(d.keyItem("dev-1")));
    EXPECT_TRUE(fs::exists(d.keyItem("dev-2")));

    auto again = runHost("nuvik-host", {"devices", "revoke", "dev-1"}, d.environment());
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "No device dev-1. See: nuvik-host devices list\n");
}

TEST(DevicesRevoke, AKeychainThatCannotBeUsedLeavesTheRevocationToFinishLater) {
    DataDirectory d;
    d.writeDevices(R"({"devices": [)" + deviceJSON("dev-1") + "]}");
    // The keychain's place is taken by a file: every key operation fails.
    std::ofstream(d.data() + "/keychain") << "not a folder";
    auto r = runHost("nuvik-host", {"devices", "revoke", "dev-1"}, d.environment());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, keyPendingLine + "\n");
    EXPECT_TRUE(d.devices().devices.empty());
    EXPECT_EQ(d.devices().pendingKeyDeletes, std::vector<std::string>{"dev-1"});
    EXPECT_EQ(runHost("nuvik-host", {"devices", "list"}, d.environment()).out, "No paired devices.\n");

    fs::remove(d.data() + "/keychain");
    auto retried = runHost("nuvik-host", {"devices", "revoke", "dev-1"}, d.environment());
    EXPECT_EQ(retried.status, 0);
    EXPECT_EQ(retried.out, revokedLine + "\n");
    EXPECT_EQ(retried.err, "");
    EXPECT_EQ(d.devices(), DevicesFile{});
}

TEST(DevicesRevoke, CommandsRunningAtOnceLoseNoRevocation) {
    DataDirectory d;
    constexpr int count = 6;
    std::string json = R"({"devices": [)" + deviceJSON("dev-kept");
    for (int i = 0; i < count; ++i) json += ", " + deviceJSON("dev-" + std::to_string(i));
    d.writeDevices(json + "]}");

    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < count; ++i)
        children.push_back(std::make_unique<ChildProcess>(NUVIK_HOST_EXE, "nuvik-host",
                                                          std::vector<std::string>{"devices", "revoke",
                                                                                   "dev-" + std::to_string(i)},
                                                          d.environment()));
    for (int i = 0; i < count; ++i) {
        auto finished = children[static_cast<std::size_t>(i)]->wait(20s);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->status, 0) << finished->err;
        EXPECT_EQ(finished->out, "Revoked dev-" + std::to_string(i) + ". Its token stops working on the next connect.\n");
    }
    auto file = d.devices();
    ASSERT_EQ(file.devices.size(), 1u);
    EXPECT_EQ(file.devices[0].id, "dev-kept");
    EXPECT_FALSE(file.pendingKeyDeletes);
}

// The library function, with the relay withdrawal observed.
struct RevokeRun {
    TemporaryDirectory dir;
    fs::path data = fs::path(dir.path()) / "data";
    std::shared_ptr<MemoryKeys> keys = std::make_shared<MemoryKeys>();
    std::vector<std::string> events;  // "out: ", "err: " and "relay: " lines in order
    bool relayConfirms = false;

    void writeDevices(const std::string& json) {
        fs::create_directories(data);
        std::ofstream(data / "devices.json", std::ios::binary) << json;
    }
    std::expected<int, std::string> revoke(const std::string& id) {
        DeviceStore store(data, std::nullopt, keys);
        auto withdraw = [this](const std::optional<PushRelayRegistration>& registration) {
            events.push_back("relay: " + (registration ? registration->handle : std::string("none")));
            return relayConfirms;
        };
        DeviceCommands::Output output{[this](std::string_view l) { events.push_back("out: " + std::string(l)); },
                                      [this](std::string_view l) { events.push_back("err: " + std::string(l)); }};
        return DeviceCommands::revoke(store, id, withdraw, output);
    }
};

const std::string relayed = R"(, "pushRelay": {"relay": "https://relay.nuvik.app", "handle": "h-1",
                                "sendKey": "k", "environment": "sandbox"})";

TEST(DevicesRevoke, WithdrawsTheRelayRegistrationAfterTheLocalRevocation) {
    struct Case {
        const char* name;
        std::string devicesFile;
        bool relayConfirms;
        bool keysFail;
        int status;
        std::vector<std::string> events;
    };
    const std::string withRelay = R"({"devices": [)" + deviceJSON("dev-1", relayed) + "]}";
    const std::vector<Case> cases = {
        {"relay confirms", withRelay, true, false, 0,
         {"out: " + revokedLine, "relay: h-1", "out: Deleted its push relay registration."}},
        {"relay refuses or is unreachable", withRelay, false, false, 0, {"out: " + revokedLine, "relay: h-1"}},
        {"no relay registration", R"({"devices": [)" + deviceJSON("dev-1") + "]}", false, false, 0,
         {"out: " + revokedLine, "relay: none"}},
        {"key kept, relay confirms", withRelay, true, true, 1,
         {"relay: h-1", "out: Deleted its push relay registration.", "err: " + keyPendingLine}},
        {"key kept, relay refuses", withRelay, false, true, 1, {"relay: h-1", "err: " + keyPendingLine}},
        {"only a pending key deletion", R"({"devices": [], "pendingKeyDeletes": ["dev-1"]})", false, false, 0,
         {"out: " + revokedLine, "relay: none"}},
        {"not paired", R"({"devices": [)" + deviceJSON("dev-2", relayed) + "]}", true, false, 1,
         {"err: No device dev-1. See: nuvik-host devices list"}},
    };
    for (const auto& c : cases) {
        RevokeRun run;
        run.writeDevices(c.devicesFile);
        run.relayConfirms = c.relayConfirms;
        run.keys->failRemove = c.keysFail;
        auto status = run.revoke("dev-1");
        ASSERT_TRUE(status) << c.name << ": " << status.error();
        EXPECT_EQ(*status, c.status) << c.name;
        EXPECT_EQ(run.events, c.events) << c.name;
    }
}

TEST(DevicesRevoke, AStoreFailureIsReportedWithoutTouchingTheRelay) {
    RevokeRun run;
    const std::string corrupt = R"({"devices": [{"id": "dev-1", "pushRelay": {"handle": "h"}}]})";
    run.writeDevices(corrupt);
    run.relayConfirms = true;
    auto status = run.revoke("dev-1");
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with("devices.json: ")) << status.error();
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(readText(run.data / "devices.json"), corrupt);
}

}  // namespace
}  // namespace nuvik::host
