#include "Resume/ResumeReport.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <limits>
#include <set>
#include <vector>

#include "ProgramStatus/StatusText.hpp"
#include "ProgramStatus/Utf8.hpp"

namespace nuvik::keeper::resume {
namespace {

constexpr std::string_view kMacMarker = ":mac=";
constexpr std::size_t kDigestDigits = 64;
constexpr std::size_t kMinimumTokenLength = 22;

struct Field {
    std::string_view key;
    std::string_view value;
    bool hasEquals = false;
};

std::vector<Field> splitFields(std::string_view body) {
    std::vector<Field> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = body.find(':', start);
        std::string_view text = body.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        Field field;
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            field.key = text;
        } else {
            field.key = text.substr(0, equals);
            field.value = text.substr(equals + 1);
            field.hasEquals = true;
        }
        fields.push_back(field);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return fields;
}

const Field* find(const std::vector<Field>& fields, std::string_view key) {
    for (const auto& field : fields) {
        if (field.hasEquals && field.key == key) return &field;
    }
    return nullptr;
}

// Decimal digits only, no leading zero, within `limit`.
std::optional<std::int64_t> positiveDecimal(std::string_view text, std::int64_t limit) {
    if (text.empty() || text[0] == '0' || text.size() > 19) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool lowerKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

bool valueCharacters(std::string_view value) {
    for (char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ',' ||
                        c == '.' || c == '+' || c == '/' || c == '-' || c == '=';
        if (!ok) return false;
    }
    return true;
}

// The command text of a well-formed body; empty when it names no command or
// breaks a rule.
std::string commandOf(const std::vector<Field>& fields) {
    static const std::set<std::string_view> kNeedNames = {"pid", "time", "mac", "argv", "cwd", "clear", "need"};
    std::set<std::string_view> seen;
    for (const auto& field : fields) {
        if (!field.hasEquals || !lowerKey(field.key) || !valueCharacters(field.value) || field.key == "mac") return {};
        if (!seen.insert(field.key).second) return {};
    }
    if (const Field* need = find(fields, "need")) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = need->value.find(',', start);
            auto name = need->value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            if (!kNeedNames.contains(name)) return {};
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    const Field* argv = find(fields, "argv");
    if (!argv || find(fields, "clear")) return {};

    std::string command;
    if (const Field* cwd = find(fields, "cwd")) {
        auto directory = decodeText(cwd->value);
        if (!directory || !directory->starts_with('/')) return {};
        command = *directory;
    }
    command.push_back('\0');
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = argv->value.find(',', start);
        auto item = argv->value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        auto argument = decodeText(item);
        if (!argument) return {};
        if (count == 0) {
            if (argument->empty() || argument->starts_with('-')) return {};
            if (!argument->starts_with('/') && argument->find('/') != std::string::npos) return {};
        }
        if (++count > kMaxArguments) return {};
        command += *argument;
        command.push_back('\0');
        if (command.size() > kMaxCommandBytes) return {};
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return command;
}

}  // namespace

std::string reportDigest(std::string_view body, std::string_view token) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(context, body.data(), body.size()) == 1 && EVP_DigestUpdate(context, ":", 1) == 1 &&
                    EVP_DigestUpdate(context, token.data(), token.size()) == 1 &&
                    EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
    EVP_MD_CTX_free(context);
    // A digest that cannot be computed matches nothing a reporter can send.
    if (!ok || length != 32) return std::string(64, 'x');
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        const unsigned char byte = digest[i];
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

std::optional<std::string> decodeText(std::string_view base64) {
    auto text = status_text::decodeBase64(base64);
    if (!text || !utf8::valid(*text)) return std::nullopt;
    std::size_t i = 0;
    while (i < text->size()) {
        const auto c = utf8::next(*text, i);
        if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return std::nullopt;
    }
    return text;
}

std::optional<Report> parseReport(std::string_view report, std::string_view token, std::int64_t nowSeconds) {
    if (token.size() < kMinimumTokenLength) return std::nullopt;
    const std::size_t minimum = 1 + kMacMarker.size() + kDigestDigits;
    if (report.size() < minimum || report.size() > kMaxReportBytes) return std::nullopt;
    const std::size_t macAt = report.size() - kDigestDigits - kMacMarker.size();
    if (report.substr(macAt, kMacMarker.size()) != kMacMarker) return std::nullopt;
    const std::string_view body = report.substr(0, macAt);
    const std::string_view given = report.substr(macAt + kMacMarker.size());
    const std::string expected = reportDigest(body, token);
    // Compared whole, so the time taken tells nothing about where it differs.
    if (CRYPTO_memcmp(expected.data(), given.data(), kDigestDigits) != 0) return std::nullopt;

    const auto fields = splitFields(body);
    const Field* time = find(fields, "time");
    const Field* pid = find(fields, "pid");
    if (!time || !pid) return std::nullopt;
    auto seconds = positiveDecimal(time->value, std::numeric_limits<std::int64_t>::max());
    if (!seconds) return std::nullopt;
    const std::int64_t skew = *seconds > nowSeconds ? *seconds - nowSeconds : nowSeconds - *seconds;
    if (skew > kReportWindowSeconds) return std::nullopt;
    auto process = positiveDecimal(pid->value, std::numeric_limits<std::int32_t>::max());
    if (!process) return std::nullopt;
    return Report{*seconds, static_cast<pid_t>(*process), commandOf(fields)};
}

std::optional<Command> splitCommand(std::string_view command) {
    if (command.empty() || command.back() != '\0') return std::nullopt;
    Command out;
    std::size_t start = 0;
    bool first = true;
    while (start < command.size()) {
        const std::size_t nul = command.find('\0', start);
        std::string piece(command.substr(start, nul - start));
        if (first) out.directory = std::move(piece);
        else out.arguments.push_back(std::move(piece));
        first = false;
        start = nul + 1;
    }
    if (out.arguments.empty()) return std::nullopt;
    return out;
}

}  // namespace nuvik::keeper::resume
