#include "Settings/HostSettingsFile.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "Platform/SecureFile.hpp"
#include "Text/SignedDecimal.hpp"
#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/settings/KeepAwakeMode.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeProperties.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::HostSettingsFile {

BOOST_DESCRIBE_STRUCT(SavedVelmor, (), (enabled, port, tokenPath))
NUVIK_WIRE_CODABLE(SavedVelmor);
NUVIK_WIRE_RECORD(SavedVelmor)

BOOST_DESCRIBE_STRUCT(Saved, (),
                      (hostName, pushEnabled, pushDone, pushPreview, pushLimits, pushCI, githubLookups, pushRelay,
                       agentSessionSearch, velmor, attachmentRetentionDays, keepAwakeMode, notificationPreferences))
NUVIK_WIRE_CODABLE(Saved);
NUVIK_WIRE_RECORD(Saved)

namespace {

constexpr std::string_view fileName = "config.json";

// The file's bytes; none when it does not exist.
std::expected<std::optional<std::string>, FileError> readBytes(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected(FileError{fmt::format("cannot read {}: {}", file.string(), std::strerror(errno))});
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return std::unexpected(FileError{fmt::format("cannot read {}: {}", file.string(), std::strerror(error))});
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>{std::move(bytes)};
}

bool isFormatOrControl(char32_t scalar) {
    return text::isControl(scalar) || u_charType(static_cast<UChar32>(scalar)) == U_FORMAT_CHAR;
}

std::optional<std::string> normalizedHostName(std::string_view value) {
    if (!text::isValidUTF8(value)) return std::nullopt;
    std::string name = text::trimmedWhiteSpace(value);
    auto count = text::graphemeCount(name);
    if (count < 1 || count > static_cast<std::size_t>(HostSettingKey::maxHostNameCharacters)) return std::nullopt;
    auto scalars = text::unicodeScalars(name);
    if (std::any_of(scalars.begin(), scalars.end(), isFormatOrControl)) return std::nullopt;
    return name;
}

std::optional<std::string> normalizedRetention(std::string_view value) {
    auto parsed = parseSignedDecimal(value);
    if (!parsed) return std::nullopt;
    const std::int64_t days = *parsed;
    const auto& choices = HostSettingKey::attachmentRetentionChoices;
    if (std::find(choices.begin(), choices.end(), days) == choices.end()) return std::nullopt;
    return std::to_string(days);
}

std::expected<std::string, Refusal> normalizedString(std::string_view key, std::string_view value) {
    if (key == HostSettingKey::hostName) {
        if (auto name = normalizedHostName(value)) return *name;
        return std::unexpected(Refusal::of(Refusal::Kind::invalidHostName));
    }
    if (key == HostSettingKey::attachmentRetentionDays) {
        if (auto days = normalizedRetention(value)) return *days;
        return std::unexpected(Refusal::of(Refusal::Kind::invalidRetention));
    }
    if (key == HostSettingKey::keepAwakeMode) {
        if (fromRawValue<KeepAwakeMode>(value)) return std::string(value);
        return std::unexpected(Refusal::of(Refusal::Kind::invalidKeepAwakeMode));
    }
    if (auto preferences = NotificationPreferences::validateSettingValue(value))
        if (auto encoded = preferences->encodedSettingValue()) return *encoded;
    return std::unexpected(Refusal::of(Refusal::Kind::invalidNotificationPreferences));
}

// The key's place: "a.b" is member b of object a; any other key is top level.
std::vector<std::string> keyParts(const std::string& key) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= key.size()) {
        auto dot = key.find('.', start);
        if (dot == std::string::npos) dot = key.size();
        if (dot > start) parts.push_back(key.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

}  // namespace

std::string Refusal::message() const {
    switch (kind) {
    case Kind::unknownKey:
        return fmt::format("The phone may not change \"{}\"; edit config.json on the Mac", text::prefixGraphemes(key, 64));
    case Kind::wrongType:
        return fmt::format("\"{}\" needs a different kind of value", key);
    case Kind::invalidHostName:
        return fmt::format("The host name must be 1 to {} characters, without control characters",
                           HostSettingKey::maxHostNameCharacters);
    case Kind::invalidRetention:
        return "Attachments can be kept 1, 7 or 30 days, or until deleted on the Mac (0)";
    case Kind::invalidKeepAwakeMode:
        return "Keep Awake must be off, whileWorking, or always";
    case Kind::invalidNotificationPreferences:
        return "Notification preferences are invalid or exceed the allowed limits";
    case Kind::empty:
        return "No change was sent";
    case Kind::notAnObject:
        return "config.json on the Mac is not a JSON object; fix it there first";
    }
    return {};
}

std::string message(const WriteError& error) {
    if (const auto* refusal = std::get_if<Refusal>(&error)) return refusal->message();
    return std::get<FileError>(error).message;
}

std::expected<Saved, FileError> read(const std::filesystem::path& directory) {
    auto bytes = readBytes(directory / fileName);
    if (!bytes || !*bytes || (*bytes)->empty()) return Saved{};
    auto decoded = WireCoding::decoder().decode<Saved>(**bytes);
    if (!decoded) return std::unexpected(FileError{"config.json: " + decoded.error().message()});
    return std::move(*decoded);
}

std::expected<std::vector<SettingChange>, Refusal> validate(const std::vector<SettingChange>& changes) {
    if (changes.empty() || changes.size() > 2 * HostSettingKey::all.size())
        return std::unexpected(Refusal::of(Refusal::Kind::empty));
    std::vector<SettingChange> valid;
    valid.reserve(changes.size());
    for (const auto& change : changes) {
        if (!HostSettingKey::isKey(change.key)) return std::unexpected(Refusal::unknownKey(change.key));
        if (HostSettingKey::isStringKey(change.key)) {
            const auto* value = std::get_if<SettingValueString>(&change.value);
            if (!value) return std::unexpected(Refusal::wrongType(change.key));
            auto normalized = normalizedString(change.key, value->_0);
            if (!normalized) return std::unexpected(normalized.error());
            valid.push_back({change.key, SettingValue::string(std::move(*normalized))});
        } else {
            if (!std::holds_alternative<SettingValueBool>(change.value))
                return std::unexpected(Refusal::wrongType(change.key));
            valid.push_back(change);
        }
    }
    return valid;
}

std::expected<void, WriteError> write(const std::vector<SettingChange>& changes,
                                      const std::filesystem::path& directory) {
    auto valid = validate(changes);
    if (!valid) return std::unexpected(WriteError{valid.error()});
    if (auto made = SecureFile::ensureDirectory(directory); !made)
        return std::unexpected(WriteError{FileError{made.error().message}});

    // An existing file that cannot be read is refused rather than replaced:
    // replacing it would silently drop every setting it holds.
    auto bytes = readBytes(directory / fileName);
    if (!bytes) return std::unexpected(WriteError{bytes.error()});
    nlohmann::json object = nlohmann::json::object();
    if (*bytes && !(*bytes)->empty()) {
        try {
            object = nlohmann::json::parse(**bytes);
        } catch (const nlohmann::json::exception&) {
            return std::unexpected(WriteError{Refusal::of(Refusal::Kind::notAnObject)});
        }
        if (!object.is_object()) return std::unexpected(WriteError{Refusal::of(Refusal::Kind::notAnObject)});
    }

    for (const auto& change : *valid) {
        nlohmann::json value;
        if (const auto* flag = std::get_if<SettingValueBool>(&change.value)) {
            value = flag->_0;
        } else {
            const auto& textValue = std::get<SettingValueString>(change.value)._0;
            if (change.key == HostSettingKey::notificationPreferences) {
                try {
                    value = nlohmann::json::parse(textValue);
                } catch (const nlohmann::json::exception& e) {
                    return std::unexpected(WriteError{FileError{fmt::format("notificationPreferences: {}", e.what())}});
                }
            } else {
                value = textValue;
            }
        }
        auto parts = keyParts(change.key);
        if (parts.size() == 2) {
            auto& member = object[parts[0]];
            if (!member.is_object()) member = nlohmann::json::object();
            member[parts[1]] = std::move(value);
        } else {
            object[change.key] = std::move(value);
        }
    }

    std::string serialized;
    try {
        serialized = object.dump(2) + "\n";
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(WriteError{FileError{fmt::format("config.json: {}", e.what())}});
    }
    if (auto written = SecureFile::write(serialized, directory / fileName); !written)
        return std::unexpected(WriteError{FileError{written.error().message}});
    return {};
}

}  // namespace nuvik::host::HostSettingsFile
