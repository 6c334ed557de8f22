#include <fstream>

#include <gtest/gtest.h>

#include "Devices/DeviceCommands.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

using testing::runHost;
using testing::TemporaryDirectory;

struct DataDirectory {
    TemporaryDirectory home;
    std::string data() const { return home.path() + "/data"; }
    std::map<std::string, std::string> environment() const {
        return {{"HOME", home.path()}, {"NUVIK_DATA_DIR", data()}};
    }
    void writeDevices(const std::string& json) const {
        std::filesystem::create_directories(data());
        std::ofstream(data() + "/devices.json", std::ios::binary) << json;
    }
};

TEST(DevicesList, PrintsDevicesInFileOrderWithTheirPairingTime) {
    DataDirectory d;
    auto none = runHost("nuvik-host", {"devices", "list"}, d.environment());
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "No paired devices.\n");

    d.writeDevices(R"({"devices": [
        {"id": "B-2", "name": "Phone", "pairedAt": "2026-03-04T05:06:07Z", "tokenHash": "ignored"},
        {"id": "A-1", "name": "Tab\u001b[31mlet\u0085", "pairedAt": "2026-01-02T03:04:05Z"}
    ]})");
    auto listed = runHost("nuvik-host", {"devices", "list"}, d.environment());
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out,
              "B-2  Phone  paired 2026-03-04T05:06:07Z\n"
              "A-1  Tab\uFFFD[31mlet\uFFFD  paired 2026-01-02T03:04:05Z\n");

    d.writeDevices(R"({"devices": []})");
    EXPECT_EQ(runHost("nuvik-host", {"devices", "list"}, d.environment()).out, "No paired devices.\n");
}

TEST(DevicesList, ACorruptOrUnreadableFileIsAnErrorNotAnEmptyList) {
    DataDirectory d;
    for (const std::string& json : {std::string("{not json"), std::string(R"({"devices": [{"id": 1}]})"),
                                   std::string("")}) {
        d.writeDevices(json);
        auto r = runHost("nuvik-host", {"devices", "list"}, d.environment());
        EXPECT_EQ(r.status, 1) << json;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("nuvik-host: devices.json: ")) << r.err;
    }
    std::filesystem::remove(d.data() + "/devices.json");
    std::filesystem::create_directory(d.data() + "/devices.json");
    auto r = runHost("nuvik-host", {"devices", "list"}, d.environment());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nuvik-host: cannot read " + d.data() + "/devices.json\n");
}

TEST(DevicesList, PrintableReplacesControlCharacters) {
    EXPECT_EQ(DeviceCommands::printable("ok \u00e9"), "ok \u00e9");
    EXPECT_EQ(DeviceCommands::printable("a\nb\x7f" "c"), "a\uFFFDb\uFFFDc");
    EXPECT_EQ(DeviceCommands::printable("\xc2\x9b" "2J"), "\uFFFD2J");
    EXPECT_EQ(DeviceCommands::printable("\xff"), "\uFFFD");
}

}  // namespace
}  // namespace nuvik::host
