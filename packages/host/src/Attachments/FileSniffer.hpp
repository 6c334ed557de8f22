#pragma once
// What kind of file some bytes are, from their first bytes and the file's
// name: the name only decides between Markdown and plain text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nuvik/attachments/Attachments.hpp"

namespace nuvik::host {

struct FileSniffer {
    // Only this many leading bytes are ever looked at.
    static constexpr std::size_t sampleBytes = 8192;

    struct Result {
        FileKind kind = FileKind::unknown;
        std::string contentType;
        // The usual extension of an image or PDF format; none otherwise.
        std::optional<std::string> canonicalExtension;
        bool operator==(const Result&) const = default;
    };

    static Result sniff(std::span<const std::uint8_t> bytes, std::string_view name);
    static Result sniff(std::string_view bytes, std::string_view name);

    // Printable or white-space bytes that are valid UTF-8; a full-size sample
    // may end inside a character that the file continues.
    static bool isText(std::span<const std::uint8_t> sample);

    // "md", "markdown", "mdown", "mkd".
    static bool isMarkdownExtension(std::string_view lowerCaseExtension);
};

}  // namespace nuvik::host
