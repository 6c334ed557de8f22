#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "Config/HostConfig.hpp"
#include "Settings/HostSettingsFile.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

using HostSettingsFile::Refusal;
using Kind = HostSettingsFile::Refusal::Kind;
using testing::TemporaryDirectory;

SettingChange flag(std::string key, bool value) { return {std::move(key), SettingValue::boolean(value)}; }
SettingChange text(std::string key, std::string value) { return {std::move(key), SettingValue::string(std::move(value))}; }

struct ConfigFolder {
    TemporaryDirectory temporary;
    std::filesystem::path directory() const { return std::filesystem::path(temporary.path()) / "data"; }
    std::filesystem::path file() const { return directory() / "config.json"; }
    void put(const std::string& bytes) const {
        std::filesystem::create_directories(directory());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    std::string bytes() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    nlohmann::json json() const { return nlohmann::json::parse(bytes()); }
};

std::optional<Refusal> refusalOf(const std::vector<SettingChange>& changes) {
    auto result = HostSettingsFile::validate(changes);
    if (result) return std::nullopt;
    return result.error();
}

TEST(HostSettingsFileValidate, RefusesWithTheExactMessages) {
    const std::string longKey(70, 'k');
    struct Case {
        std::vector<SettingChange> changes;
        Refusal refusal;
        std::string message;
    };
    const std::vector<Case> cases{
        {{}, Refusal::of(Kind::empty), "No change was sent"},
        {std::vector<SettingChange>(27, flag("pushEnabled", true)), Refusal::of(Kind::empty), "No change was sent"},
        {{flag("port", true)}, Refusal::unknownKey("port"),
         "The phone may not change \"port\"; edit config.json on the Mac"},
        {{flag("PushEnabled", true)}, Refusal::unknownKey("PushEnabled"),
         "The phone may not change \"PushEnabled\"; edit config.json on the Mac"},
        {{flag(longKey, true)}, Refusal::unknownKey(longKey),
         "The phone may not change \"" + std::string(64, 'k') + "\"; edit config.json on the Mac"},
        {{text("pushDone", "true")}, Refusal::wrongType("pushDone"), "\"pushDone\" needs a different kind of value"},
        {{flag("hostName", true)}, Refusal::wrongType("hostName"), "\"hostName\" needs a different kind of value"},
        {{text("hostName", "   ")}, Refusal::of(Kind::invalidHostName),
         "The host name must be 1 to 64 characters, without control characters"},
        {{text("hostName", std::string(65, 'a'))}, Refusal::of(Kind::invalidHostName), ""},
        {{text("hostName", "a\tb")}, Refusal::of(Kind::invalidHostName), ""},
        {{text("hostName", "a\u200Db")}, Refusal::of(Kind::invalidHostName), ""},
        {{text("hostName", "a\u00ADb")}, Refusal::of(Kind::invalidHostName), ""},
        {{text("attachmentRetentionDays", "14")}, Refusal::of(Kind::invalidRetention),
         "Attachments can be kept 1, 7 or 30 days, or until deleted on the Mac (0)"},
        {{text("attachmentRetentionDays", "7 ")}, Refusal::of(Kind::invalidRetention), ""},
        {{text("attachmentRetentionDays", "seven")}, Refusal::of(Kind::invalidRetention), ""},
        {{text("attachmentRetentionDays", "99999999999999999999")}, Refusal::of(Kind::invalidRetention), ""},
        {{text("attachmentRetentionDays", "+")}, Refusal::of(Kind::invalidRetention), ""},
        {{text("keepAwakeMode", "Always")}, Refusal::of(Kind::invalidKeepAwakeMode),
         "Keep Awake must be off, whileWorking, or always"},
        {{text("notificationPreferences", "not json")}, Refusal::of(Kind::invalidNotificationPreferences),
         "Notification preferences are invalid or exceed the allowed limits"},
        // The first refusal in order wins.
        {{flag("pushCI", false), text("keepAwakeMode", "x"), flag("port", true)},
         Refusal::of(Kind::invalidKeepAwakeMode), ""},
    };
    for (const auto& c : cases) {
        auto refusal = refusalOf(c.changes);
        ASSERT_TRUE(refusal) << c.refusal.message();
        EXPECT_EQ(*refusal, c.refusal);
        if (!c.message.empty()) {
            EXPECT_EQ(refusal->message(), c.message);
        }
    }
    EXPECT_EQ(Refusal::of(Kind::notAnObject).message(),
              "config.json on the Mac is not a JSON object; fix it there first");
}

TEST(HostSettingsFileValidate, NormalisesStringValuesAndKeepsOrder) {
    auto valid = HostSettingsFile::validate({
        text("hostName", "  Studio Mac \n"),
        text("attachmentRetentionDays", "+30"),
        text("attachmentRetentionDays", "-0"),
        flag("velmor.enabled", true),
        text("keepAwakeMode", "whileWorking"),
        text("hostName", "Cafe\u0301 \U0001F1EF\U0001F1F5"),
    });
    ASSERT_TRUE(valid) << valid.error().message();
    const std::vector<SettingChange> expected{
        text("hostName", "Studio Mac"),
        text("attachmentRetentionDays", "30"),
        text("attachmentRetentionDays", "0"),
        flag("velmor.enabled", true),
        text("keepAwakeMode", "whileWorking"),
        text("hostName", "Cafe\u0301 \U0001F1EF\U0001F1F5"),
    };
    EXPECT_EQ(*valid, expected);
    // Characters, not scalars or bytes, are counted.
    std::string accented;
    for (int i = 0; i < 64; ++i) accented += "e\u0301";
    EXPECT_TRUE(HostSettingsFile::validate({text("hostName", accented)}));
    EXPECT_FALSE(HostSettingsFile::validate({text("hostName", accented + "\U0001F1EF\U0001F1F5")}));
    EXPECT_TRUE(HostSettingsFile::validate(std::vector<SettingChange>(26, flag("pushCI", true))));
}

TEST(HostSettingsFileWrite, KeepsEveryOtherMemberAndItsValue) {
    ConfigFolder folder;
    folder.put(R"({
  "port": 47801,
  "futureKey": {"nested": [1, 2.5, null, "x"]},
  "velmor": {"port": 7070, "tokenPath": "~/t"},
  "hostName": "Old",
  "pushEnabled": false,
  "apnsTopic": "com.example"
})");
    auto written = HostSettingsFile::write({flag("velmor.enabled", true), flag("pushEnabled", true),
                                            text("hostName", " New "), text("attachmentRetentionDays", "+7"),
                                            text("keepAwakeMode", "always")},
                                           folder.directory());
    ASSERT_TRUE(written) << HostSettingsFile::message(written.error());
    EXPECT_EQ(folder.json(), nlohmann::json::parse(R"({
  "port": 47801,
  "futureKey": {"nested": [1, 2.5, null, "x"]},
  "velmor": {"port": 7070, "tokenPath": "~/t", "enabled": true},
  "hostName": "New",
  "pushEnabled": true,
  "apnsTopic": "com.example",
  "attachmentRetentionDays": "7",
  "keepAwakeMode": "always"
})"));
    // Pretty-printed, keys sorted.
    auto bytes = folder.bytes();
    EXPECT_NE(bytes.find("\n  \"apnsTopic\""), std::string::npos) << bytes;
    EXPECT_LT(bytes.find("\"apnsTopic\""), bytes.find("\"futureKey\""));

    struct stat info{};
    ASSERT_EQ(::stat(folder.file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The running host reads back what was written.
    auto config = HostConfig::load({{"HOME", folder.temporary.path()}, {"NUVIK_DATA_DIR", folder.directory()}},
                                   LocalHostNames::system());
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->hostName, "New");
    EXPECT_TRUE(config->pushEnabled);
    EXPECT_EQ(config->keepAwakeMode, KeepAwakeMode::always);
    EXPECT_EQ(config->attachmentRetentionDays, 7);
    ASSERT_TRUE(config->velmor);
    EXPECT_EQ(config->velmor->port, 7070);
    EXPECT_EQ(config->port, 47801);
}

TEST(HostSettingsFileWrite, LastDuplicateWinsAndVelmorBecomesAnObject) {
    ConfigFolder folder;
    folder.put(R"({"velmor": "on", "pushCI": true})");
    ASSERT_TRUE(HostSettingsFile::write(
        {flag("pushCI", false), flag("pushCI", true), flag("pushCI", false), flag("velmor.enabled", false)},
        folder.directory()));
    EXPECT_EQ(folder.json(), nlohmann::json::parse(R"({"velmor": {"enabled": false}, "pushCI": false})"));
}

TEST(HostSettingsFileWrite, NotificationPreferencesAreStoredAsAnObject) {
    ConfigFolder folder;
    auto canonical = NotificationPreferences::defaults().encodedSettingValue();
    ASSERT_TRUE(canonical);
    ASSERT_TRUE(HostSettingsFile::write({text("notificationPreferences", *canonical)}, folder.directory()));
    auto stored = folder.json().at("notificationPreferences");
    EXPECT_TRUE(stored.is_object());
    EXPECT_EQ(stored, nlohmann::json::parse(*canonical));
    auto config = HostConfig::load({{"HOME", folder.temporary.path()}, {"NUVIK_DATA_DIR", folder.directory()}},
                                   LocalHostNames::system());
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->notificationPreferences, NotificationPreferences::defaults());
}

TEST(HostSettingsFileWrite, MissingOrEmptyFileStartsFromNothing) {
    for (bool empty : {false, true}) {
        ConfigFolder folder;
        if (empty) folder.put("");
        ASSERT_TRUE(HostSettingsFile::write({text("keepAwakeMode", "off")}, folder.directory()));
        EXPECT_EQ(folder.json(), nlohmann::json::parse(R"({"keepAwakeMode": "off"})"));
        struct stat info{};
        ASSERT_EQ(::stat(folder.directory().c_str(), &info), 0);
        if (!empty) {
            EXPECT_EQ(info.st_mode & 0777, 0700u);  // made private by the write
        }
    }
}

TEST(HostSettingsFileWrite, NeverReplacesAFileItCannotUse) {
    struct Case {
        std::string content;
        std::string message;
    };
    const std::string notAnObject = "config.json on the Mac is not a JSON object; fix it there first";
    for (const auto& c : std::vector<Case>{{"[1, 2]", notAnObject},
                                          {"\"text\"", notAnObject},
                                          {"{\"pushCI\": tru", notAnObject},
                                          {"{\"a\": 1} {\"b\": 2}", notAnObject},
                                          {"{\"a\": \"\xff\"}", notAnObject}}) {
        ConfigFolder folder;
        folder.put(c.content);
        auto written = HostSettingsFile::write({flag("pushCI", false)}, folder.directory());
        ASSERT_FALSE(written) << c.content;
        EXPECT_EQ(HostSettingsFile::message(written.error()), c.message);
        EXPECT_EQ(folder.bytes(), c.content);
    }
    // A refusal of the changes leaves even a good file alone.
    ConfigFolder good;
    good.put(R"({"pushCI": true})");
    EXPECT_FALSE(HostSettingsFile::write({flag("pushCI", false), flag("port", true)}, good.directory()));
    EXPECT_EQ(good.bytes(), R"({"pushCI": true})");

    // An unreadable file would lose every setting if replaced.
    ConfigFolder locked;
    locked.put(R"({"pushCI": true, "hostName": "Kept"})");
    std::filesystem::permissions(locked.file(), std::filesystem::perms::none);
    const bool readable = ::access(locked.file().c_str(), R_OK) == 0;  // root reads anyway
    auto written = HostSettingsFile::write({flag("pushCI", false)}, locked.directory());
    std::filesystem::permissions(locked.file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (!readable) {
        ASSERT_FALSE(written);
        EXPECT_TRUE(std::holds_alternative<HostSettingsFile::FileError>(written.error()));
        EXPECT_EQ(locked.bytes(), R"({"pushCI": true, "hostName": "Kept"})");
    }

    ConfigFolder directory;
    std::filesystem::create_directories(directory.file());
    auto intoDirectory = HostSettingsFile::write({flag("pushCI", false)}, directory.directory());
    ASSERT_FALSE(intoDirectory);
    EXPECT_TRUE(std::filesystem::is_directory(directory.file()));
}

TEST(HostSettingsFileRead, ShowsSavedValuesAndRefusesUndecodableContent) {
    ConfigFolder folder;
    auto absent = HostSettingsFile::read(folder.directory());
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, HostSettingsFile::Saved{});
    folder.put("");
    EXPECT_EQ(HostSettingsFile::read(folder.directory()).value(), HostSettingsFile::Saved{});

    folder.put(R"({"hostName": "Mac", "velmor": {"enabled": true, "port": 9}, "keepAwakeMode": "sometimes",
                   "attachmentRetentionDays": "30", "other": [1]})");
    auto saved = HostSettingsFile::read(folder.directory());
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->hostName, "Mac");
    EXPECT_EQ(saved->velmor, (HostSettingsFile::SavedVelmor{true, 9, std::nullopt}));
    EXPECT_EQ(saved->keepAwakeMode, "sometimes");
    EXPECT_EQ(saved->attachmentRetentionDays, "30");
    EXPECT_FALSE(saved->pushEnabled);

    for (const std::string bad : {"[1]", R"({"pushEnabled": "yes"})", "{"}) {
        folder.put(bad);
        EXPECT_FALSE(HostSettingsFile::read(folder.directory())) << bad;
    }
}

}  // namespace
}  // namespace nuvik::host
