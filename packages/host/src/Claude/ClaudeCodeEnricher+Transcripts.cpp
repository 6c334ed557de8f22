#include <system_error>

#include "Claude/ClaudeCodeEnricher.hpp"

namespace nuvik::host {

namespace {
constexpr std::size_t maxProjectFolders = 5'000;

bool fileExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}
}  // namespace

std::optional<std::string> ClaudeCodeEnricher::locate(const std::string& sessionId,
                                                      const std::optional<std::string>& cwd) const {
    if (!ClaudeParsers::isSessionID(sessionId)) return std::nullopt;
    const std::string fileName = sessionId + ".jsonl";
    const auto projects = configuration_.baseDirectory / "projects";
    if (cwd) {
        const auto direct = projects / ClaudeParsers::projectSlug(*cwd) / fileName;
        if (fileExists(direct)) return direct.string();
    }
    // The session may have started in another folder than it now runs in.
    std::error_code error;
    std::filesystem::directory_iterator listing(projects, error);
    if (error) return std::nullopt;
    std::size_t seen = 0;
    for (const auto end = std::filesystem::directory_iterator(); listing != end && seen < maxProjectFolders;
         listing.increment(error)) {
        if (error) break;
        ++seen;
        const auto candidate = listing->path() / fileName;
        if (fileExists(candidate)) return candidate.string();
    }
    return std::nullopt;
}

std::vector<TranscriptEntry> ClaudeCodeEnricher::page(const std::string& path, int limit,
                                                      const TranscriptReading& reading) const {
    const std::int64_t window = reading.tailBytes ? std::max<std::int64_t>(*reading.tailBytes, 0)
                                                  : configuration_.transcriptTailBytes;
    return tailPage(path, window, limit, false, reading.report.get(), &reading)
        .value_or(std::vector<TranscriptEntry>{});
}

std::optional<std::vector<TranscriptEntry>> ClaudeCodeEnricher::tailPage(const std::string& path, std::int64_t window,
                                                                         int limit, bool includeSidechain,
                                                                         TranscriptReading::Report* report,
                                                                         const TranscriptReading* imagesOf) {
    struct Window {
        std::string bytes;
        std::uint64_t size = 0;
    };
    const auto read = BoundedFile::withOpened(
        path, SystemFileIO::linksRefused(), [window](const BoundedFile::Opened& file) -> std::optional<Window> {
            auto bytes = file.tail(window);
            if (!bytes) return std::nullopt;
            return Window{std::move(*bytes), file.stat.size};
        });
    if (!read) return std::nullopt;
    // The window's real place in the file keeps fallback ids stable as the
    // file grows, and a window that misses the start ignores dequeues it
    // cannot match.
    const bool covered = static_cast<std::uint64_t>(window) >= read->size;
    if (report) report->setCovered(covered);
    const TranscriptImageCapture noImages;
    return ClaudeParsers::transcript(read->bytes, limit, includeSidechain, read->size - read->bytes.size(), covered,
                                     imagesOf ? imagesOf->captureImage : noImages);
}

}  // namespace nuvik::host
