#include "Rezoze/RezozeRow.hpp"

#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace {

std::optional<std::vector<UChar32>> decode(std::string_view bytes) {
    std::vector<UChar32> points;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return std::nullopt;
        points.push_back(c);
    }
    return points;
}

std::string encode(const std::vector<UChar32>& points) {
    std::string out;
    for (UChar32 c : points) {
        char buffer[4];
        int32_t n = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(buffer), n, 4, c, error);
        if (error) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

bool pictographic(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC); }
bool emojiTail(UChar32 c) { return c == 0xFE0E || c == 0xFE0F || u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER); }

// A joiner stays only between two pictographs (variation selectors and skin
// tones may sit before it).
bool joinsEmoji(const std::vector<UChar32>& points, std::size_t at) {
    if (at + 1 >= points.size() || !pictographic(points[at + 1])) return false;
    std::size_t i = at;
    while (i > 0 && emojiTail(points[i - 1])) --i;
    return i > 0 && pictographic(points[i - 1]);
}

bool blank(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isASCII(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    return true;
}

// Runs of white space become one space; ends trimmed.
std::string collapsed(std::string_view text) {
    auto points = decode(text).value_or(std::vector<UChar32>{});
    std::vector<UChar32> out;
    bool pendingSpace = false;
    for (UChar32 c : points) {
        if (u_isUWhiteSpace(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(' ');
        pendingSpace = false;
        out.push_back(c);
    }
    return encode(out);
}

// The wire's preview bound applies to every row the host sends.
std::optional<std::string> preview(const std::optional<std::string>& message) {
    if (!message) return std::nullopt;
    return WireLimits::truncate(*message, WireLimits::maxPreviewCharacters);
}

}  // namespace

std::optional<std::optional<std::string>> RezozeRow::label(std::string_view bytes, std::size_t limit) {
    if (bytes.size() > limit) return std::nullopt;
    auto points = decode(bytes);
    if (!points) return std::nullopt;
    for (UChar32 c : *points) {
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) return std::nullopt;
    }
    std::vector<UChar32> kept;
    for (std::size_t i = 0; i < points->size(); ++i) {
        const UChar32 c = (*points)[i];
        if (u_charType(c) == U_FORMAT_CHAR && !(c == 0x200D && joinsEmoji(*points, i))) continue;
        kept.push_back(c);
    }
    std::size_t first = 0, last = kept.size();
    while (first < last && blank(kept[first])) ++first;
    while (last > first && blank(kept[last - 1])) --last;
    if (first == last) return std::optional<std::string>{};
    return std::optional<std::string>{encode(std::vector<UChar32>(kept.begin() + first, kept.begin() + last))};
}

std::optional<RezozeRow> RezozeRow::parse(std::string_view line) {
    if (line.size() > maxLineBytes) return std::nullopt;
    if (line == "none") return RezozeRow{};
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    if (fields.size() != 6) return std::nullopt;

    ProgramStatusReport report;
    if (!isASCII(fields[0])) return std::nullopt;
    auto state = parseRawValue(fields[0], static_cast<ProgramStatusState*>(nullptr));
    if (!state || *state == ProgramStatusState::clear) return std::nullopt;
    report.state = *state;

    if (!fields[1].empty()) {
        if (report.state != ProgramStatusState::blocked) return std::nullopt;
        auto kind = parseRawValue(fields[1], static_cast<ProgramStatusKind*>(nullptr));
        if (!kind) return std::nullopt;
        report.kind = kind;
    }
    if (!fields[2].empty()) {
        if (report.state != ProgramStatusState::working && report.state != ProgramStatusState::blocked)
            return std::nullopt;
        if (fields[2].size() > 3) return std::nullopt;
        int value = 0;
        for (char c : fields[2]) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value > 100) return std::nullopt;
        report.progress = value;
    }
    if (!fields[3].empty()) {
        if (fields[3].size() > 32) return std::nullopt;
        for (char c : fields[3]) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                            c == '.' || c == '+' || c == '-';
            if (!ok) return std::nullopt;
        }
        report.app = std::string(fields[3]);
    }
    auto title = label(fields[4], 192);
    auto message = label(fields[5], 2048);
    if (!title || !message) return std::nullopt;
    report.title = *title;
    report.msg = *message;
    return RezozeRow{std::move(report)};
}

SessionSummary RezozeRow::session(const std::string& id, const std::optional<SessionSummary>& previous,
                                  Date now) const {
    SessionState state = report ? sessionState(report->state, report->kind) : SessionState::unknown();
    const Date updatedAt = previous && previous->state == state ? previous->updatedAt : now;
    if (!report)
        return SessionSummary::make(id, id, "terminal", std::nullopt, "rezoze", std::nullopt, state,
                                    StatusSource::programStatus, updatedAt, std::nullopt, std::nullopt, std::nullopt,
                                    SessionCapabilities{}, std::nullopt, std::nullopt);
    SessionSummary row = SessionSummary::make(id, report->title.value_or(id), report->app.value_or("terminal"),
                                              std::nullopt, "rezoze", std::nullopt, state, StatusSource::programStatus,
                                              updatedAt, std::nullopt, std::nullopt, preview(report->msg), SessionCapabilities{},
                                              std::nullopt, std::nullopt);
    std::optional<std::string> activity;
    if (auto text = report->msg ? report->msg : report->title) {
        std::string line = collapsed(*text);
        activity = WireLimits::truncate(line, WireLimits::maxActivityCharacters);
    }
    // A fresh row has no activity line yet, so working and needs-you take it.
    if (activity && (state.isNeedsYou() || std::holds_alternative<SessionStateWorking>(state))) {
        InboxRow inbox;
        inbox.activityLine = activity;
        row = row.withInboxRow(inbox);
    }
    return row;
}

}  // namespace nuvik::host
