#include "nuvik/attachments/FileReferences.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik {

namespace {

constexpr std::size_t scannedCharacters = 16'384;

std::string_view lastComponent(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the last dot of the last component, lower-cased. A path
// ending in "/" has no last component, and a name whose only dot leads it
// (".png") is a hidden file without an extension.
std::optional<std::string> extensionOf(std::string_view path) {
    std::string_view last = lastComponent(path);
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return text::unicodeLowercased(last.substr(dot + 1));
}

template <std::size_t N> bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string extensionsAlternation() {
    std::string out;
    for (auto e : FileReferences::imageExtensions) out += (out.empty() ? "" : "|") + std::string(e);
    for (auto e : FileReferences::documentExtensions) out += "|" + std::string(e);
    return out;
}

// Compiled once and shared; a pattern that fails to compile finds nothing.
const icu::RegexPattern* compile(const std::string& pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return p.release();
}

const icu::RegexPattern* markdownImage() {
    static const icu::RegexPattern* p = compile(R"(!\[[^\]\n]{0,200}\]\(([^)\s]{1,1024})\))", 0);
    return p;
}
const icu::RegexPattern* quotedPath() {
    static const icu::RegexPattern* p =
        compile(R"re("((?:~/|/)[^"\n]{1,1024}\.(?:)re" + extensionsAlternation() + R"re())")re", UREGEX_CASE_INSENSITIVE);
    return p;
}
const icu::RegexPattern* plainPath() {
    static const icu::RegexPattern* p =
        compile(R"((?<![A-Za-z0-9_.~/:\-])((?:~/|/|\./|\.\./)?)"
                R"((?:\.?[A-Za-z0-9_@+\-][A-Za-z0-9_.@+\-]*/){0,40}\.?[A-Za-z0-9_@+\-][A-Za-z0-9_.@+\-]*\.(?:)" +
                    extensionsAlternation() + R"())(?![A-Za-z0-9_/\-]))",
                UREGEX_CASE_INSENSITIVE);
    return p;
}

struct Match {
    int32_t start = 0, end = 0;
    std::string group;
};

// Every match left to right without overlaps, with group 1. A matcher that
// runs out of time ends its pass with what it found so far.
std::vector<Match> matches(const icu::RegexPattern* pattern, const icu::UnicodeString& text) {
    std::vector<Match> out;
    if (!pattern) return out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    if (U_FAILURE(status)) return out;
    m->setTimeLimit(2000, status);
    while (m->find(status) && U_SUCCESS(status)) {
        Match match;
        match.start = m->start(status);
        match.end = m->end(status);
        if (m->start(1, status) < 0 || U_FAILURE(status)) continue;
        m->group(1, status).toUTF8String(match.group);
        if (U_FAILURE(status)) break;
        out.push_back(std::move(match));
    }
    return out;
}

bool isStampedName(std::string_view name) {
    // yyyyMMdd-HHmmss- put in front of stored names by the attachment store.
    if (name.size() < 16) return false;
    auto digits = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i)
            if (name[i] < '0' || name[i] > '9') return false;
        return true;
    };
    return digits(0, 8) && name[8] == '-' && digits(9, 6) && name[15] == '-';
}

bool isAttachmentLine(std::string_view line) {
    if (!line.starts_with('/') && !line.starts_with("~/")) return false;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= line.size()) {
        auto slash = line.find('/', start);
        auto piece = line.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!piece.empty()) parts.push_back(piece);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (parts.size() < 3 || parts[parts.size() - 3] != "attachments") return false;
    return line.find("/Nuvik/attachments/") != std::string_view::npos || isStampedName(parts.back());
}

FileReference::Kind imageOrDocument(std::string_view path) {
    auto ext = extensionOf(path);
    return ext && contains(FileReferences::imageExtensions, *ext) ? FileReference::Kind::image
                                                                 : FileReference::Kind::document;
}

void appendUnique(std::vector<FileReference>& out, std::vector<FileReference> more) {
    for (auto& ref : more) {
        bool seen = std::any_of(out.begin(), out.end(), [&](const FileReference& r) { return r.path == ref.path; });
        if (!seen) out.push_back(std::move(ref));
    }
}

}  // namespace

std::string FileReference::name() const {
    if (path.starts_with("image:")) return "Tool image";
    std::string_view p = path;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    std::string_view last = lastComponent(p);
    return last.empty() ? path : std::string(last);
}

namespace FileReferences {

std::optional<FileReference::Kind> kind(std::string_view path) {
    auto ext = extensionOf(path);
    if (!ext) return std::nullopt;
    if (contains(imageExtensions, *ext)) return FileReference::Kind::image;
    if (contains(documentExtensions, *ext)) return FileReference::Kind::document;
    return std::nullopt;
}

std::vector<FileReference> scan(std::string_view input) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(text::prefixGraphemes(input, scannedCharacters));
    struct Candidate {
        int32_t position;
        std::string path;
    };
    std::vector<Candidate> candidates;
    std::vector<std::pair<int32_t, int32_t>> quotedSpans;

    for (auto& m : matches(quotedPath(), text)) {
        candidates.push_back({m.start, std::move(m.group)});
        quotedSpans.emplace_back(m.start, m.end);
    }
    for (auto& m : matches(markdownImage(), text)) {
        if (m.group.find(':') != std::string::npos) continue;  // web addresses and other schemes
        candidates.push_back({m.start, std::move(m.group)});
    }
    for (auto& m : matches(plainPath(), text)) {
        bool insideQuotes = std::any_of(quotedSpans.begin(), quotedSpans.end(),
                                        [&](const auto& span) { return m.start < span.second && span.first < m.end; });
        if (!insideQuotes) candidates.push_back({m.start, std::move(m.group)});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.position < b.position; });

    std::vector<FileReference> out;
    for (auto& c : candidates) {
        if (out.size() >= maxPerEntry) break;
        if (std::any_of(out.begin(), out.end(), [&](const FileReference& r) { return r.path == c.path; })) continue;
        auto k = kind(c.path);
        if (!k) continue;
        out.push_back({std::move(c.path), *k});
    }
    return out;
}

SentAttachments sentAttachments(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        auto lf = text.find('\n', start);
        lines.push_back(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) return {std::string(text), {}};

    std::vector<FileReference> files;
    while (files.size() < static_cast<std::size_t>(WireLimits::maxAttachmentsPerMessage) && !lines.empty()) {
        std::string_view line = lines.back();
        if (line.starts_with('"') && line.ends_with('"'))
            line = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view{};
        if (!isAttachmentLine(line)) break;
        files.push_back({std::string(line), imageOrDocument(line)});
        lines.pop_back();
    }
    if (files.empty()) return {std::string(text), {}};

    std::string caption;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) caption += '\n';
        caption += lines[i];
    }
    std::reverse(files.begin(), files.end());
    return {std::move(caption), std::move(files)};
}

std::vector<FileReference> references(const TranscriptEntry& entry) {
    std::vector<FileReference> sent;
    std::string body = entry.text;
    if (entry.role == TranscriptEntry::Role::user) {
        auto split = sentAttachments(entry.text);
        sent = std::move(split.files);
        body = std::move(split.caption);
    }
    std::vector<FileReference> mentioned;
    if (entry.toolFilePaths) {
        for (const auto& path : *entry.toolFilePaths) mentioned.push_back({path, imageOrDocument(path)});
    } else {
        mentioned = scan(body);
    }
    std::vector<FileReference> output;
    if (entry.toolResult && entry.toolResult->output) output = scan(*entry.toolResult->output);

    std::vector<FileReference> out;
    appendUnique(out, std::move(sent));
    appendUnique(out, std::move(mentioned));
    appendUnique(out, std::move(output));
    return out;
}

}  // namespace FileReferences

}  // namespace nuvik
