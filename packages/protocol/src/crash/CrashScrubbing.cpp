#include "nuvik/crash/CrashScrubbing.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "../text/IcuUTF8.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::CrashScrubbing {
namespace {

struct RuleSpec {
    std::string pattern;
    bool ignoreCase;
    std::string replacement;
};

struct Rule {
    std::unique_ptr<icu::RegexPattern> regex;
    icu::UnicodeString replacement;
};

using text::fromUTF8;
using text::toUTF8;

// Compared with the lower-cased path. On Linux /root, /srv, /mnt, /media and
// /run hold private data too.
const std::array<std::string_view, 15> privatePathPrefixes{
    "/users/", "/home/", "/private/", "/var/", "/tmp/", "/volumes/", "/opt/", "/applications/", "~/", "file://",
    "/root/",  "/srv/",  "/mnt/",     "/media/", "/run/"};

// The user's home folder, when it lies outside the roots above.
std::optional<std::string> unlistedHome() {
    const char* raw = std::getenv("HOME");
    if (!raw) return std::nullopt;
    std::string home(raw);
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.size() < 2 || home.front() != '/') return std::nullopt;
    std::string lowered = text::unicodeLowercased(home) + "/";
    for (auto prefix : privatePathPrefixes)
        if (lowered.starts_with(prefix)) return std::nullopt;
    return home;
}

// Where the home folder rule may start, as in the two path rules: a path
// glued to a word is not taken for a path.
constexpr std::string_view pathStart = R"((?:(?<=^)|(?<=[\s\"'(=:,\[{])))";

// Quotes every character so a folder name can never act as a pattern.
std::string quotedPattern(std::string_view literal) {
    std::string out;
    for (char c : literal) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80 && !std::isalnum(u)) out += '\\';
        out += c;
    }
    return out;
}

std::vector<RuleSpec> ruleSpecs() {
    std::vector<RuleSpec> specs{
        {R"(\bBearer\s+[A-Za-z0-9._~+/=-]{8,})", true, "Bearer <redacted>"},
        // OpenAI, Linear, GitHub classic and fine-grained, Sentry org, Slack, Google.
        {R"(\b(?:sk-[A-Za-z0-9_-]{8,})"
         R"(|lin_api_[A-Za-z0-9_-]{8,})"
         R"(|gh[pousr]_[A-Za-z0-9_]{8,})"
         R"(|github_pat_[A-Za-z0-9_]{8,})"
         R"(|sntrys_[A-Za-z0-9._~+/=-]{8,})"
         R"(|xox[baprs]-[A-Za-z0-9-]{8,})"
         R"(|AIza[A-Za-z0-9_-]{20,})\b)",
         false, "<redacted>"},
        {R"(\b(token|secret|password|passwd|api[_-]?key|authorization|cookie)\s*([:=])\s*[^\s,;\"'&]+)", true,
         "$1$2<redacted>"},
        {R"(\bfile://[^\s\"'<>()]+)", true, "<path>"},
        {R"(\b(?:https?|wss?)://[^\s\"'<>()]+)", true, "<url>"},
        // Machine names of a Tailscale network.
        {R"(\b[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9-]{1,63})*\.ts\.net(?::\d{1,5})?\b)", true,
         "<url>"},
        {R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", false, "<email>"},
        {R"((?<!0x)\b[0-9a-fA-F]{32,}\b)", false, "<redacted>"},
        {R"(\b(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)(?::\d{1,5})?\b)", false, "<ip>"},
        {R"((?<![A-Za-z0-9:])(?:[0-9a-fA-F]{1,4}:){1,6}[0-9a-fA-F]{1,4}::(?:[0-9a-fA-F]{1,4}(?::[0-9a-fA-F]{1,4})*)?(?![A-Za-z0-9:]))",
         false, "<ip>"},
        {R"((?<![A-Za-z0-9:])(?:[0-9a-fA-F]{1,4})?::(?:[0-9a-fA-F]{1,4}:){0,5}[0-9a-fA-F]{1,4}(?![A-Za-z0-9:]))", false,
         "<ip>"},
        {R"((?<![A-Za-z0-9:])(?:[0-9a-fA-F]{1,4}:){3,7}[0-9a-fA-F]{1,4}(?![A-Za-z0-9:]))", false, "<ip>"},
        // On Linux /root, /srv, /mnt, /media and /run are private roots too.
        {R"((?:(?<=^)|(?<=[\s\"'(=:,\[{]))(?:/Users|/home|/private|/var|/tmp|/Volumes|/opt|/Applications|/root|/srv|/mnt|/media|/run)/[^\s\"'<>:,;)\]]+)",
         false, "<path>"},
        {R"((?:(?<=^)|(?<=[\s\"'(=:,\[{]))~(?:/[^\s\"'<>:,;)\]]+)+)", false, "<path>"},
    };
    if (auto home = unlistedHome()) {
        std::string pattern(pathStart);
        pattern.append(quotedPattern(*home));
        pattern.append(R"((?=$|[/\s\"'<>:,;)\]]))");
        pattern.append(R"([^\s\"'<>:,;)\]]*)");
        specs.push_back({std::move(pattern), false, "<path>"});
    }
    return specs;
}

const std::vector<Rule>& rules() {
    static const std::vector<Rule> compiled = [] {
        std::vector<Rule> out;
        for (const auto& spec : ruleSpecs()) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
                fromUTF8(spec.pattern), spec.ignoreCase ? static_cast<uint32_t>(UREGEX_CASE_INSENSITIVE) : 0u, parseError, status));
            // A pattern that does not compile is left out; the others still apply.
            if (U_FAILURE(status) || !pattern) continue;
            out.push_back({std::move(pattern), fromUTF8(spec.replacement)});
        }
        return out;
    }();
    return compiled;
}

const std::optional<std::string>& homePrefix() {
    static const std::optional<std::string> prefix = [] () -> std::optional<std::string> {
        auto home = unlistedHome();
        if (!home) return std::nullopt;
        return text::unicodeLowercased(*home) + "/";
    }();
    return prefix;
}

bool isControl(UChar32 c) {
    auto type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

constexpr std::array<std::string_view, 36> sensitiveFragments{
    "transcript", "terminal", "prompt",   "draft",           "command",     "stdin",      "stdout",    "stderr",
    "screen",     "cookie",   "authorization", "auth",       "token",       "secret",     "password",  "passwd",
    "apikey",     "api_key",  "bearer",   "session",         "cwd",         "path",       "hostname",  "host",
    "device_app_hash", "device_name", "user", "email",       "ip_address",  "url",        "query",     "body",
    "header",     "payload",  "input",    "output"};

constexpr std::array<std::string_view, 10> breadcrumbWords{"ui",         "console",    "http",  "xhr",  "fetch",
                                                           "network",    "navigation", "touch", "user", "log"};
constexpr std::array<std::string_view, 10> breadcrumbPrefixes{"console",    "ui.",   "http", "xhr", "fetch", "network",
                                                              "navigation", "touch", "user", "log"};

std::string trimmedLower(std::string_view text) { return text::unicodeLowercased(text::trimmedWhiteSpace(text)); }

}  // namespace

std::string scrubText(std::string_view text, std::size_t maxLength) {
    icu::UnicodeString current = fromUTF8(text);
    for (const auto& rule : rules()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(rule.regex->matcher(current, status));
        if (U_FAILURE(status)) continue;
        icu::UnicodeString replaced = matcher->replaceAll(rule.replacement, status);
        if (U_SUCCESS(status)) current = replaced;
    }
    icu::UnicodeString kept;
    for (int32_t i = 0; i < current.length(); i = current.moveIndex32(i, 1)) {
        UChar32 c = current.char32At(i);
        if (c != 0x09 && c != 0x0A && isControl(c)) continue;
        kept.append(c);
    }
    return text::prefixGraphemes(toUTF8(kept), maxLength);
}

std::string scrubPath(std::string_view path, std::size_t maxLength) {
    std::string trimmed = text::trimmedWhiteSpace(path);
    std::string lowered = text::unicodeLowercased(trimmed);
    for (auto prefix : privatePathPrefixes)
        if (lowered.starts_with(prefix)) return "<path>";
    if (const auto& home = homePrefix(); home && lowered.starts_with(*home)) return "<path>";
    return scrubText(trimmed, maxLength);
}

std::map<std::string, std::string> scrubDictionary(const std::map<std::string, std::string>& values,
                                                   std::size_t maxEntries) {
    // Keys in the order of their composed scalars, so canonically equivalent
    // spellings sort together.
    std::vector<std::pair<std::string, const std::pair<const std::string, std::string>*>> ordered;
    ordered.reserve(values.size());
    for (const auto& entry : values) ordered.emplace_back(text::canonicalComposed(entry.first), &entry);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::map<std::string, std::string> out;
    for (const auto& [composed, entry] : ordered) {
        if (out.size() >= maxEntries) break;
        const auto& [key, value] = *entry;
        if (key.empty() || isSensitiveKey(key)) continue;
        std::string scrubbed = scrubText(value, 160);
        if (scrubbed.empty()) continue;
        out[text::prefixGraphemes(key, 64)] = std::move(scrubbed);
    }
    return out;
}

Context scrubContext(const Context& context) {
    Context out;
    for (const auto& [section, entries] : context) {
        if (isSensitiveKey(section)) continue;
        std::map<std::string, Json> kept;
        for (const auto& [key, value] : entries) {
            if (isSensitiveContextKey(section, key)) continue;
            if (value.is_string()) kept[key] = scrubText(value.get_ref<const std::string&>(), 160);
            else if (value.is_boolean() || value.is_number()) kept[key] = value;
        }
        if (!kept.empty()) out[section] = std::move(kept);
    }
    return out;
}

bool isSensitiveKey(std::string_view key) {
    std::string lowered = trimmedLower(key);
    return std::any_of(sensitiveFragments.begin(), sensitiveFragments.end(),
                       [&](std::string_view fragment) { return lowered.find(fragment) != std::string::npos; });
}

bool isSensitiveContextKey(std::string_view section, std::string_view key) {
    if (isSensitiveKey(key)) return true;
    return trimmedLower(section) == "device" && trimmedLower(key) == "name";
}

bool shouldDropBreadcrumb(std::optional<std::string_view> category, std::optional<std::string_view> type) {
    for (const auto& field : {category, type}) {
        if (!field) continue;
        std::string value = trimmedLower(*field);
        if (value.empty()) continue;
        if (std::find(breadcrumbWords.begin(), breadcrumbWords.end(), value) != breadcrumbWords.end()) return true;
        for (auto prefix : breadcrumbPrefixes)
            if (value.starts_with(prefix)) return true;
    }
    return false;
}

bool isTestProcess(const std::map<std::string, std::string>& environment, std::string_view processName,
                   bool hasXCTestClass) {
    // Apple's XCTest markers stay harmless here; CTest marks the tests it runs.
    for (std::string_view marker :
         {"XCTestConfigurationFilePath", "XCTestSessionIdentifier", "CTEST_INTERACTIVE_DEBUG_MODE",
          "DASHBOARD_TEST_FROM_CTEST"})
        if (environment.contains(std::string(marker))) return true;
    if (auto it = environment.find("NUVIK_DISABLE_CRASH_REPORTING"); it != environment.end()) {
        std::string value = text::unicodeLowercased(it->second);
        if (value == "1" || value == "true" || value == "yes") return true;
    }
    // Test executables of this build are named "*_tests"; ctest runs them.
    if (processName.ends_with("_tests")) return true;
    if (processName == "xctest") return true;
    if (processName == "ctest") return true;
    return hasXCTestClass;
}

bool defaultHasXCTestClass() { return false; }

}  // namespace nuvik::CrashScrubbing
