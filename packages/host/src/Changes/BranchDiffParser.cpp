#include "Changes/BranchDiffParser.hpp"

#include "Process/CappedBuffer.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::BranchDiffParser {

namespace {

constexpr std::size_t maxPathCharacters = 1'024;

std::string cut(std::string_view text) { return text::prefixGraphemes(text, maxPathCharacters); }

// "diff --git a/<old> b/<new>": git quotes neither side here (quotepath is
// off), so the new path is what follows the last " b/" whose old side
// matches, or, for renames, simply the text after the last " b/".
std::string headerPath(std::string_view header) {
    auto rest = header.substr(std::string_view("diff --git ").size());
    if (!rest.starts_with("a/")) return {};
    rest.remove_prefix(2);
    // Same path on both sides: "<p> b/<p>", the usual case, also for paths holding " b/".
    if (rest.size() >= 3 && (rest.size() - 3) % 2 == 0) {
        const auto half = (rest.size() - 3) / 2;
        if (rest.substr(half, 3) == " b/" && rest.substr(0, half) == rest.substr(half + 3)) return std::string(rest.substr(0, half));
    }
    const auto marker = rest.rfind(" b/");
    if (marker == std::string_view::npos) return {};
    return std::string(rest.substr(marker + 3));
}

}  // namespace

std::vector<ChangedFile> nameStatus(std::string_view output) {
    std::vector<std::string> pieces;
    while (true) {
        const auto end = output.find('\0');
        pieces.push_back(lossyUTF8(output.substr(0, end)));
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    std::vector<ChangedFile> files;
    std::size_t t = 0;
    while (t + 1 < pieces.size() && files.size() < maxFiles) {
        const auto& token = pieces[t];
        if (token.empty()) {
            ++t;
            continue;
        }
        ChangedFile file;
        const char kind = token.front();
        if ((kind == 'R' || kind == 'C') && t + 2 < pieces.size()) {
            file.path = cut(pieces[t + 2]);
            file.originalPath = cut(pieces[t + 1]);
            file.status = kind == 'R' ? ChangedFile::Status::renamed : ChangedFile::Status::copied;
            t += 3;
        } else {
            using S = ChangedFile::Status;
            file.path = cut(pieces[t + 1]);
            file.status = kind == 'M'   ? S::modified
                          : kind == 'A' ? S::added
                          : kind == 'D' ? S::deleted
                          : kind == 'T' ? S::typeChanged
                          : kind == 'U' ? S::conflicted
                                        : S::unknown;
            t += 2;
        }
        files.push_back(std::move(file));
    }
    std::erase_if(files, [](const ChangedFile& f) { return f.path.empty(); });
    return files;
}

std::vector<Section> sections(std::string_view patch) {
    std::vector<Section> out;
    std::vector<std::string_view> current;
    bool started = false;
    const auto close = [&] {
        bool anyText = false;
        for (auto line : current) anyText = anyText || !line.empty();
        if (!current.empty() && anyText) {
            Section section;
            if (current.front().starts_with("diff --git ")) section.path = headerPath(current.front());
            for (std::size_t i = 0; i < current.size(); ++i) {
                if (i > 0) section.text += '\n';
                section.text += current[i];
            }
            out.push_back(std::move(section));
        }
        current.clear();
    };
    while (true) {
        const auto end = patch.find('\n');
        const auto line = patch.substr(0, end);
        if (!started && line.empty()) {
            // Leading empty lines belong to no file.
        } else {
            started = true;
            if (line.starts_with("diff --git ") && !current.empty()) close();
            current.push_back(line);
        }
        if (end == std::string_view::npos) break;
        patch.remove_prefix(end + 1);
    }
    close();
    return out;
}

bool isPlainBranchName(std::string_view name) {
    if (name.empty() || text::graphemeCount(name) > 255) return false;
    if (name.starts_with('-') || name.starts_with('/') || name.ends_with('/') || name.ends_with(".lock")) return false;
    if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos ||
        name.find("@{") != std::string_view::npos)
        return false;
    for (const unsigned char byte : name) {
        if (byte < 33 || byte == 127) return false;
        switch (byte) {
        case '~': case '^': case ':': case '?': case '*': case '[': case '\\':
            return false;
        default:
            break;
        }
    }
    return true;
}

}  // namespace nuvik::host::BranchDiffParser
