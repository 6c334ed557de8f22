#include "Push/PushRelayUnregister.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "Push/RelayTestSupport.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host::Push {
namespace {

namespace fs = std::filesystem;
using testing::RecordingRelayTransport;
using testing::relayRegistration;
using testing::TemporaryDirectory;

const std::string storedID = "stored-host-id-0123";

HostConfig configIn(const fs::path& directory) {
    HostConfig config;
    config.dataDirectory = directory;
    config.pushRelayOrigin = std::string(PushRelayOrigin::production);
    return config;
}

TEST(UnregisterAtRelay, DeletesTheRegistrationWithTheStoredId) {
    struct Case {
        std::expected<RelayReply, RelayTransportError> reply;
        bool confirmed;
    };
    const std::vector<Case> cases{
        {RelayReply{200, ""}, true},
        {RelayReply{204, ""}, false},
        {RelayReply{404, ""}, false},
        {std::unexpected(RelayTransportError{"unreachable"}), false},
    };
    for (const auto& c : cases) {
        TemporaryDirectory temporary;
        const fs::path directory(temporary.path());
        std::ofstream(directory / "push-relay-host-id") << storedID << "\n";
        auto transport = std::make_shared<RecordingRelayTransport>(c.reply);
        auto registration = relayRegistration();

        EXPECT_EQ(unregisterAtRelay(registration, configIn(directory), transport), c.confirmed);

        auto requests = transport->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "DELETE");
        EXPECT_EQ(requests[0].url, std::string(PushRelayOrigin::production) + "/v1/registrations/" + registration.handle);
        EXPECT_EQ(requests[0].headers.at("nuvik-relay-host"), storedID);
    }
}

TEST(UnregisterAtRelay, SendsNothingWithoutARegistrationForThisRelayAndAStoredId) {
    struct Case {
        std::string name;
        std::optional<PushRelayRegistration> registration;
        std::optional<std::string> idFile;  // none: no file
    };
    const std::vector<Case> cases{
        {"no registration", std::nullopt, storedID},
        {"other relay", relayRegistration(std::string(PushRelayOrigin::preview)), storedID},
        {"other letter case", relayRegistration("https://RELAY.nuvik.app"), storedID},
        {"no id file", relayRegistration(), std::nullopt},
        {"damaged id file", relayRegistration(), "short"},
    };
    for (const auto& c : cases) {
        TemporaryDirectory temporary;
        const fs::path directory = fs::path(temporary.path()) / "Nuvik";
        const fs::path file = directory / "push-relay-host-id";
        if (c.idFile) {
            fs::create_directory(directory);
            std::ofstream(file) << *c.idFile;
        }
        auto transport = std::make_shared<RecordingRelayTransport>();

        EXPECT_FALSE(unregisterAtRelay(c.registration, configIn(directory), transport)) << c.name;

        EXPECT_TRUE(transport->requests().empty()) << c.name;
        if (c.idFile) {
            std::ifstream in(file);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, *c.idFile) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(directory)) << c.name;
        }
    }
}

TEST(UnregisterAtRelay, TheProductionEntryLeavesNoFileWhenThereIsNoId) {
    TemporaryDirectory temporary;
    const fs::path directory = fs::path(temporary.path()) / "Nuvik";
    EXPECT_FALSE(unregisterAtRelay(relayRegistration(), configIn(directory)));
    EXPECT_FALSE(fs::exists(directory));
}

}  // namespace
}  // namespace nuvik::host::Push
