#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Attachments/FileSniffer.hpp"

namespace nuvik::host {
namespace {

using Result = FileSniffer::Result;

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text.push_back(static_cast<char>(v));
    return text;
}

TEST(FileSniffer, RecognisesFormatsByTheirFirstBytesBeforeTheName) {
    const Result png{FileKind::image, "image/png", "png"};
    const Result jpeg{FileKind::image, "image/jpeg", "jpg"};
    const Result gif{FileKind::image, "image/gif", "gif"};
    const Result webp{FileKind::image, "image/webp", "webp"};
    const Result heic{FileKind::image, "image/heic", "heic"};
    const Result pdf{FileKind::pdf, "application/pdf", "pdf"};
    const Result text{FileKind::text, "text/plain", std::nullopt};
    const Result markdown{FileKind::markdown, "text/markdown", std::nullopt};
    const Result unknown{FileKind::unknown, "application/octet-stream", std::nullopt};
    struct Case {
        std::string bytes;
        std::string name;
        Result expected;
    };
    const std::vector<Case> cases{
        {bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + "rest", "notes.md", png},
        {bytes({0xFF, 0xD8, 0xFF, 0xE0}), "a.txt", jpeg},
        {"GIF87a....", "", gif},
        {"GIF89a....", "", gif},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "", webp},
        // RIFF of another format goes on to the later rules.
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "", unknown},
        {std::string("RIFF\x10\0\0\0WAVE", 12) + bytes({0x01}), "", unknown},
        // Too short for the container rules.
        {"RIFF WEBP", "x.md", markdown},
        {std::string("\0\0\0\x18" "ftypheic", 12), "", heic},
        {std::string("\0\0\0\x18" "ftypmif1", 12), "", heic},
        {std::string("\0\0\0\x18" "ftypmsf1", 12), "", heic},
        {std::string("\0\0\0\x18" "ftypavif", 12), "", unknown},
        {"    ftypavif", "", text},
        {"%PDF-1.7\n", "a.png", pdf},
        {"# Title\n", "README.MD", markdown},
        {"# Title\n", "notes.markdown", markdown},
        {"# Title\n", "x.mdown", markdown},
        {"# Title\n", "x.mkd", markdown},
        {"# Title\n", "notes.txt", text},
        {"# Title\n", "md", text},
        {"", "empty.md", markdown},
        {"", "", text},
        {"colour \x1b[31mred\x1b[0m", "log.txt", unknown},
        {"tab\tform\x0c" "cr\r\nlf del\x7f", "", text},
        {"caf\xc3\xa9", "", text},
        {"caf\xe9", "", unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSniffer::sniff(c.bytes, c.name), c.expected) << c.name << " " << c.bytes;
}

TEST(FileSniffer, AFullSampleMayCutACharacterThatTheFileContinues) {
    // "€" is three bytes; the sample of 8192 ends after its first one or two.
    for (std::size_t kept : {1u, 2u}) {
        std::string file(8192 - kept, 'a');
        file += "\xe2\x82\xac";
        file += std::string(100, 'b');
        EXPECT_EQ(FileSniffer::sniff(file, "").kind, FileKind::text) << kept;
        // The same cut ending a file of 8191 bytes is no longer a cut sample.
        const std::string shorter = std::string(8191 - kept, 'a') + std::string("\xe2\x82").substr(0, kept);
        ASSERT_EQ(shorter.size(), 8191u);
        EXPECT_EQ(FileSniffer::sniff(shorter, "").kind, FileKind::unknown) << kept;
    }
    // A four-byte character cut after its first byte.
    std::string four(8191, 'a');
    four += "\xf0\x9f\x98\x80";
    EXPECT_EQ(FileSniffer::sniff(four, "").kind, FileKind::text);
    // An invalid byte well inside the sample is not rescued.
    std::string broken(8192, 'a');
    broken[100] = '\xff';
    EXPECT_EQ(FileSniffer::sniff(broken, "").kind, FileKind::unknown);
    // A cut lead byte followed by nothing that could finish it.
    std::string lone(8191, 'a');
    lone += "\xc3";
    EXPECT_EQ(FileSniffer::sniff(lone, "").kind, FileKind::text);
    std::string notLead(8191, 'a');
    notLead += "\xff";
    EXPECT_EQ(FileSniffer::sniff(notLead, "").kind, FileKind::unknown);
}

TEST(FileSniffer, LooksOnlyAtTheSample) {
    std::string file(8192, 'a');
    file += "\x01\x02 binary after the sample";
    EXPECT_EQ(FileSniffer::sniff(file, "").kind, FileKind::text);
}

}  // namespace
}  // namespace nuvik::host
