#include "Transcripts/TranscriptToolResults.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Text/SignedDecimal.hpp"
#include "Transcripts/TranscriptFields.hpp"
#include "Files/ISODate.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

using TranscriptFields::field;
using TranscriptFields::isListOfObjects;
using TranscriptFields::isText;
using TranscriptFields::isTrue;
using TranscriptFields::text;

namespace {

constexpr std::size_t maxImagesPerResult = 4;
constexpr std::size_t exitSearchCharacters = 512;
constexpr std::size_t maxPatchTargets = 32;
constexpr std::size_t maxPatchPathBytes = 1'024;
// Deeper values are refused whole: destroying or comparing them recurses once per level.
constexpr int maxJSONDepth = 512;

// The texts of the blocks whose "type" is one of `types`, joined by line
// feeds; nothing unless `value` is text or a list of objects with such a block.
template <std::size_t N>
std::optional<std::string> blockText(const Json& value, const std::array<std::string_view, N>& types) {
    if (const auto* s = text(value)) return *s;
    if (!value.is_array() || !isListOfObjects(value)) return std::nullopt;
    std::optional<std::string> joined;
    for (const auto& block : value) {
        const auto* type = text(field(block, "type"));
        const auto* piece = text(field(block, "text"));
        if (!type || !piece || std::find(types.begin(), types.end(), *type) == types.end()) continue;
        if (joined) {
            *joined += '\n';
            *joined += *piece;
        } else {
            joined = *piece;
        }
    }
    return joined;
}

void scanRecord(const Json& record, bool includeSidechain, const TranscriptImageCapture& capture,
                ClaudeParsers::Results& results) {
    if (isTrue(field(record, "isMeta"))) return;
    if (!includeSidechain && isTrue(field(record, "isSidechain"))) return;
    const Json& message = field(record, "message");
    if (!message.is_object()) return;
    const Json& content = field(message, "content");
    if (!isListOfObjects(content)) return;

    const Json& type = field(record, "type");
    if (isText(type, "assistant")) {
        for (const auto& block : content)
            if (isText(field(block, "type"), "tool_use"))
                if (const auto* id = text(field(block, "id"))) results.toolUseIDs.insert(*id);
        return;
    }
    if (!isText(type, "user")) return;

    const auto endedAt = ISODate::parse(field(record, "timestamp"));
    for (const auto& block : content) {
        if (!isText(field(block, "type"), "tool_result")) continue;
        const auto* toolUseID = text(field(block, "tool_use_id"));
        if (!toolUseID) continue;
        const Json& resultContent = field(block, "content");
        std::vector<std::string> imageIDs;
        if (isListOfObjects(resultContent)) {
            std::size_t offered = 0;
            for (const auto& part : resultContent) {
                if (offered == maxImagesPerResult) break;
                const Json& source = field(part, "source");
                if (!isText(field(part, "type"), "image") || !source.is_object()) continue;
                ++offered;
                if (!capture) continue;
                if (auto id = capture(source)) imageIDs.push_back(std::move(*id));
            }
        }
        results.results.insert_or_assign(
            *toolUseID, ToolResult::make(isTrue(field(block, "is_error")), endedAt,
                                         ClaudeParsers::plainText(resultContent), std::move(imageIDs)));
    }
}

// Unicode decimal digits from `at`; the end of the run, or `at` when there is none.
std::size_t decimalDigitsEnd(std::string_view piece, std::size_t at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
    const auto length = static_cast<std::int32_t>(piece.size());
    auto index = static_cast<std::int32_t>(at);
    while (index < length) {
        std::int32_t next = index;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isdigit(c)) break;
        index = next;
    }
    return static_cast<std::size_t>(index);
}

// The first "Process exited with code N" standing on a line of its own
// (the piece's start or a line feed before it, a line feed or the piece's end
// after it). Any decimal digit matches, but only ASCII digits within 64 bits
// read as a code: a first match that does not read gives no code.
std::optional<std::int64_t> exitCodeLine(std::string_view piece) {
    constexpr std::string_view marker = "Process exited with code ";
    for (std::size_t start = 0; start <= piece.size(); ++start) {
        std::size_t at;
        if (start == 0 && piece.starts_with(marker)) {
            at = 0;
        } else if (start < piece.size() && piece[start] == '\n' && piece.substr(start + 1).starts_with(marker)) {
            at = start + 1;
        } else {
            continue;
        }
        const std::size_t numberStart = at + marker.size();
        std::size_t digitsStart = numberStart;
        if (digitsStart < piece.size() && piece[digitsStart] == '-') ++digitsStart;
        const std::size_t digitsEnd = decimalDigitsEnd(piece, digitsStart);
        if (digitsEnd == digitsStart) continue;
        if (digitsEnd != piece.size() && piece[digitsEnd] != '\n') continue;
        return parseSignedDecimal(piece.substr(numberStart, digitsEnd - numberStart));
    }
    return std::nullopt;
}

Json parseObject(std::string_view text) {
    bool tooDeep = false;
    auto value = Json::parse(
        text,
        [&tooDeep](int depth, Json::parse_event_t, Json&) {
            if (depth > maxJSONDepth) tooDeep = true;
            return !tooDeep;
        },
        /*allow_exceptions=*/false);
    if (tooDeep || !value.is_object()) return Json();
    return value;
}

}  // namespace

namespace ClaudeParsers {

std::optional<std::string> plainText(const Json& content) {
    static constexpr std::array<std::string_view, 1> textBlocks{"text"};
    return blockText(content, textBlocks);
}

Results toolResults(std::span<const Json> records, bool includeSidechain, const TranscriptImageCapture& capture) {
    Results results;
    for (const auto& record : records) scanRecord(record, includeSidechain, capture, results);
    return results;
}

Results toolResults(std::span<const TranscriptRecord> records, bool includeSidechain,
                    const TranscriptImageCapture& capture) {
    Results results;
    for (const auto& record : records) scanRecord(record.object, includeSidechain, capture, results);
    return results;
}

}  // namespace ClaudeParsers

namespace CodexParsers {

std::optional<std::string> messageText(const Json& value) {
    static constexpr std::array<std::string_view, 3> textBlocks{"text", "input_text", "output_text"};
    return blockText(value, textBlocks);
}

ToolResult toolResult(const Json& item, std::optional<Date> timestamp) {
    std::optional<std::string> output = messageText(field(item, "output"));

    // Only the head of the output, before the command's own output, can hold
    // the runner's exit line: a program that prints such a line cannot fake it.
    std::optional<std::int64_t> exitCode;
    if (output) {
        const std::string head = text::prefixGraphemes(*output, exitSearchCharacters);
        const std::string_view headView = head;
        exitCode = exitCodeLine(headView.substr(0, headView.find("\nOutput:")));
    }

    if (output && output->starts_with('{')) {
        const Json structured = parseObject(*output);
        const Json& metadata = field(structured, "metadata");
        if (metadata.is_object()) {
            exitCode = TranscriptFields::wholeNumber(field(metadata, "exit_code"));
            const auto* structuredOutput = text(field(structured, "output"));
            output = structuredOutput ? std::optional<std::string>(*structuredOutput) : std::nullopt;
        }
    }

    std::optional<bool> failed;
    if (isText(field(item, "status"), "failed")) {
        failed = true;
    } else if (exitCode) {
        failed = *exitCode != 0;
    }
    return ToolResult::make(failed, timestamp, std::move(output), {});
}

std::optional<std::vector<std::string>> patchTargets(const Json& item) {
    const Json& name = field(item, "name");
    if (!isText(name, "apply_patch") && !isText(name, "functions.apply_patch")) return std::nullopt;

    Json arguments;
    if (const auto* argumentText = text(field(item, "arguments"))) arguments = parseObject(*argumentText);

    const std::string* patch = text(field(item, "input"));
    if (!patch) patch = text(field(arguments, "patch"));
    if (!patch) patch = text(field(arguments, "input"));
    if (!patch || !patch->starts_with("*** Begin Patch\n")) return std::nullopt;

    static constexpr std::array<std::string_view, 4> markers{"*** Add File: ", "*** Update File: ",
                                                             "*** Delete File: ", "*** Move to: "};
    std::vector<std::string> paths;
    std::string_view rest = *patch;
    while (!rest.empty() && paths.size() < maxPatchTargets) {
        const std::size_t lineFeed = rest.find('\n');
        const std::string_view line = rest.substr(0, lineFeed);
        rest.remove_prefix(lineFeed == std::string_view::npos ? rest.size() : lineFeed + 1);
        if (line.empty()) continue;
        if (line == "*** End Patch") break;
        for (const auto marker : markers) {
            if (!line.starts_with(marker)) continue;
            const std::string_view path = line.substr(marker.size());
            if (!path.empty() && path.size() <= maxPatchPathBytes &&
                std::find(paths.begin(), paths.end(), path) == paths.end())
                paths.emplace_back(path);
            break;
        }
    }
    if (paths.empty()) return std::nullopt;
    return paths;
}

}  // namespace CodexParsers

}  // namespace nuvik::host
