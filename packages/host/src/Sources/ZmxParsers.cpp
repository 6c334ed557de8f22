#include "Sources/ZmxParsers.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

namespace nuvik::host::ZmxParsers {
namespace {

constexpr std::array<std::string_view, 8> knownKeys{"name", "pid", "clients", "created", "cwd", "cmd", "ended", "exit_code"};
constexpr std::string_view arrow = "\u2192";

// Length of the white space (not line breaks) that begins `text`: space, tab and the Unicode space separators.
std::size_t spaceAt(std::string_view text) {
    if (text.empty()) return 0;
    if (text[0] == ' ' || text[0] == '\t') return 1;
    static constexpr std::array<std::string_view, 17> separators{
        "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000", "\u180E"};
    for (auto separator : separators)
        if (text.starts_with(separator)) return separator.size();
    return 0;
}

std::size_t spaceBefore(std::string_view text) {
    if (text.empty()) return 0;
    if (text.back() == ' ' || text.back() == '\t') return 1;
    for (std::size_t length : {2u, 3u})
        if (text.size() >= length && spaceAt(text.substr(text.size() - length)) == length) return length;
    return 0;
}

std::string_view trimmed(std::string_view text) {
    while (std::size_t n = spaceAt(text)) text.remove_prefix(n);
    while (std::size_t n = spaceBefore(text)) text.remove_suffix(n);
    return text;
}

template <class Integer>
std::optional<Integer> signedDecimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    Integer value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> seconds(std::string_view text) {
    if (text.empty() || text[0] == ' ' || text[0] == '\t') return std::nullopt;
    std::string copy(text);
    char* end = nullptr;
    double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

bool isOwnKey(std::string_view key) {
    if (key == "err" || key == "status") return true;
    for (auto known : knownKeys)
        if (key == known) return true;
    return false;
}

}  // namespace

bool isAddressable(std::string_view name) {
    if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
    auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(name[0]) && name[0] != '_' && name[0] != '.') return false;
    for (char c : name.substr(1))
        if (!alnum(c) && std::string_view("_.:@+-").find(c) == std::string_view::npos) return false;
    return true;
}

Listing listWithErrors(std::string_view output) {
    Listing listing;
    while (!output.empty()) {
        std::size_t end = output.find('\n');
        std::string_view line = trimmed(output.substr(0, end));
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (line.empty()) continue;
        bool current = line.starts_with(arrow);
        if (current) line = trimmed(line.substr(arrow.size()));

        std::map<std::string, std::string, std::less<>> fields;
        std::map<std::string, std::string> labels;
        while (!line.empty()) {
            std::size_t tab = line.find('\t');
            std::string_view field = line.substr(0, tab);
            line = tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1);
            std::size_t equals = field.find('=');
            if (field.empty() || equals == std::string_view::npos) continue;
            std::string key(field.substr(0, equals));
            std::string value(field.substr(equals + 1));
            (isOwnKey(key) ? fields[key] : labels[key]) = std::move(value);
        }
        auto name = fields.find("name");
        if (fields.contains("err")) {
            if (name != fields.end() && isAddressable(name->second)) listing.erroredNames.insert(name->second);
            continue;
        }
        auto pidField = fields.find("pid");
        if (name == fields.end() || pidField == fields.end()) continue;
        auto pid = signedDecimal<std::int32_t>(pidField->second);
        if (!pid) continue;

        ZmxSessionEntry entry;
        entry.name = name->second;
        entry.pid = *pid;
        if (auto it = fields.find("clients"); it != fields.end()) entry.clients = signedDecimal<long long>(it->second).value_or(0);
        if (auto it = fields.find("created"); it != fields.end()) entry.created = seconds(it->second);
        if (auto it = fields.find("cwd"); it != fields.end()) entry.cwd = it->second;
        if (auto it = fields.find("cmd"); it != fields.end()) entry.command = it->second;
        entry.labels = std::move(labels);
        entry.isCurrent = current;
        listing.entries.push_back(std::move(entry));
    }
    return listing;
}

}  // namespace nuvik::host::ZmxParsers
