#include "Changes/GitStatusParser.hpp"

#include <algorithm>
#include <charconv>

#include "Process/CappedBuffer.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::GitStatusParser {

namespace {

std::string cut(std::string_view text) { return text::prefixGraphemes(text, maxPathCharacters); }

std::vector<std::string_view> splitKeeping(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto end = text.find(separator);
        pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return pieces;
        text.remove_prefix(end + 1);
    }
}

// At most `count` fields split at spaces, the last taking the rest.
std::vector<std::string_view> fields(std::string_view record, std::size_t count, char separator = ' ') {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const auto end = record.find(separator);
        if (end == std::string_view::npos) break;
        out.push_back(record.substr(0, end));
        record.remove_prefix(end + 1);
    }
    out.push_back(record);
    return out;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void header(std::string_view line, Status& status) {
    line.remove_prefix(2);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return;
    const auto key = line.substr(0, space);
    const auto value = line.substr(space + 1);
    if (key.empty() || value.empty()) return;
    if (key == "branch.oid") {
        status.unborn = value == "(initial)";
    } else if (key == "branch.head") {
        if (value == "(detached)") status.head.reset();
        else status.head = cut(value);
    } else if (key == "branch.upstream") {
        status.upstream = cut(value);
    } else if (key == "branch.ab") {
        std::vector<std::string_view> pieces;
        for (auto piece : splitKeeping(value, ' '))
            if (!piece.empty()) pieces.push_back(piece);
        if (pieces.size() != 2) return;
        status.ahead = decimal(pieces[0].substr(1));
        status.behind = decimal(pieces[1].substr(1));
    }
}

std::optional<ChangedFile> entry(std::string_view record) {
    if (record.empty()) return std::nullopt;
    switch (record.front()) {
    case '1': {
        const auto parts = fields(record, 9);
        if (parts.size() != 9) return std::nullopt;
        return file(parts[1], parts[8]);
    }
    case 'u': {
        const auto parts = fields(record, 11);
        if (parts.size() != 11) return std::nullopt;
        ChangedFile conflicted;
        conflicted.path = cut(parts[10]);
        conflicted.status = ChangedFile::Status::conflicted;
        return conflicted;
    }
    case '?': {
        if (record.size() <= 2) return std::nullopt;
        ChangedFile untracked;
        untracked.path = cut(record.substr(2));
        untracked.status = ChangedFile::Status::untracked;
        return untracked;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

ChangedFile file(std::string_view xy, std::string_view path) {
    const char x = xy.size() > 0 ? xy[0] : '.';
    const char y = xy.size() > 1 ? xy[1] : '.';
    const auto has = [&](char c) { return x == c || y == c; };
    ChangedFile out;
    using S = ChangedFile::Status;
    out.status = has('R')   ? S::renamed
                 : has('C') ? S::copied
                 : has('D') ? S::deleted
                 : has('A') ? S::added
                 : has('T') ? S::typeChanged
                 : has('M') ? S::modified
                            : S::unknown;
    out.staged = x != '.';
    out.path = cut(path);
    return out;
}

Status parse(std::string_view output) {
    std::vector<std::string> records;
    for (auto piece : splitKeeping(output, '\0'))
        if (!piece.empty()) records.push_back(lossyUTF8(piece));

    Status status;
    std::size_t processed = 0;
    for (std::size_t index = 0; index < records.size() && processed < maxRecords; ++processed) {
        const std::string_view record = records[index];
        if (record.starts_with("# ")) {
            header(record, status);
            ++index;
        } else if (record.starts_with("2 ")) {
            const auto parts = fields(record, 10);
            if (parts.size() == 10) {
                auto renamed = file(parts[1], parts[9]);
                if (index + 1 < records.size()) renamed.originalPath = cut(records[index + 1]);
                status.files.push_back(std::move(renamed));
            }
            index += 2;
        } else {
            if (auto found = entry(record)) status.files.push_back(std::move(*found));
            ++index;
        }
    }

    std::vector<std::pair<std::string, ChangedFile>> keyed;
    keyed.reserve(status.files.size());
    for (auto& f : status.files) keyed.emplace_back(text::canonicalComposed(f.path), std::move(f));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    status.files.clear();
    for (auto& [key, f] : keyed) status.files.push_back(std::move(f));
    return status;
}

std::map<std::string, std::pair<std::int64_t, std::int64_t>> numstat(std::string_view output) {
    std::vector<std::string> pieces;
    for (auto piece : splitKeeping(output, '\0')) pieces.push_back(lossyUTF8(piece));

    std::map<std::string, std::pair<std::int64_t, std::int64_t>> counts;
    std::size_t index = 0;
    while (index < pieces.size() && counts.size() < maxRecords) {
        const auto parts = fields(pieces[index], 3, '\t');
        if (parts.size() != 3) {
            ++index;
            continue;
        }
        std::string path(parts[2]);
        if (path.empty() && index + 2 < pieces.size()) {
            path = pieces[index + 2];
            index += 3;
        } else {
            ++index;
        }
        const auto added = decimal(parts[0]);
        const auto removed = decimal(parts[1]);
        if (!added || !removed) continue;
        counts.insert_or_assign(cut(path), std::pair{*added, *removed});
    }
    return counts;
}

}  // namespace nuvik::host::GitStatusParser
