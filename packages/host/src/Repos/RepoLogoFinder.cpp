#include "Repos/RepoLogoFinder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "Text/TextChecks.hpp"
#include "nuvik/repos/RepoLogoCandidates.hpp"

namespace nuvik::host::RepoLogoFinder {
namespace {

constexpr std::array<std::uint8_t, 8> pngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<std::uint8_t, 3> jpegSignature{0xFF, 0xD8, 0xFF};
constexpr std::size_t maxAppSubfolders = 8;
constexpr std::size_t maxIconSetImages = 4;

template <std::size_t N> bool startsWith(const std::vector<std::uint8_t>& data, const std::array<std::uint8_t, N>& sig) {
    return data.size() >= N && std::equal(sig.begin(), sig.end(), data.begin());
}

// Names in a folder (files and folders alike); an unlistable folder is empty.
std::vector<std::string> listing(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Sorting by bytes of UTF-8 orders as by Unicode scalar values.
std::vector<std::string> visibleSorted(std::vector<std::string> names, std::size_t limit) {
    std::erase_if(names, [](const std::string& n) { return n.empty() || n.front() == '.'; });
    std::sort(names.begin(), names.end());
    if (names.size() > limit) names.resize(limit);
    return names;
}

std::vector<std::string> appIconSet(const std::string& root, const std::string& app) {
    std::vector<std::string> paths;
    const std::string appFolder = "apps/" + app;
    for (const auto& sub : visibleSorted(listing(root + "/" + appFolder), maxAppSubfolders)) {
        const std::string set = appFolder + "/" + sub + "/Assets.xcassets/AppIcon.appiconset";
        auto images = listing(root + "/" + set);
        std::erase_if(images, [](const std::string& n) { return !n.ends_with(".png"); });
        std::sort(images.begin(), images.end());
        if (images.size() > maxIconSetImages) images.resize(maxIconSetImages);
        for (const auto& image : images) paths.push_back(set + "/" + image);
    }
    return paths;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::vector<std::string> candidatePaths(const std::string& root) {
    std::vector<std::string> paths(RepoLogoCandidates::root.begin(), RepoLogoCandidates::root.end());
    for (const auto& app : RepoLogoCandidates::appDirectories(listing(root + "/apps"))) {
        for (auto candidate : RepoLogoCandidates::app) paths.push_back("apps/" + app + "/" + std::string(candidate));
        for (auto& icon : appIconSet(root, app)) paths.push_back(std::move(icon));
    }
    return paths;
}

std::optional<std::vector<std::uint8_t>> read(const std::string& root, const std::string& relative) {
    if (relative.starts_with('/')) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        auto end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) parts.emplace_back(relative.substr(start, end - start));
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    for (const auto& part : parts)
        if (part == "." || part == "..") return std::nullopt;

    // The root itself may be a link; nothing below it may be.
    Descriptor dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::nullopt;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return std::nullopt;
        dir.reset(next);
    }
    Descriptor file(::openat(dir.get(), parts.back().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
        static_cast<std::uint64_t>(status.st_size) > maxBytes)
        return std::nullopt;

    std::vector<std::uint8_t> data(maxBytes + 1);
    std::size_t filled = 0;
    while (filled < data.size()) {
        ssize_t got = ::read(file.get(), data.data() + filled, data.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > maxBytes) return std::nullopt;
    data.resize(filled);
    if (!startsWith(data, pngSignature) && !startsWith(data, jpegSignature)) return std::nullopt;
    return data;
}

std::string hash(const std::vector<std::uint8_t>& data) {
    std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    return TextChecks::sha256Hex(bytes).substr(0, 16);
}

RepoLogoInfo info(const std::vector<std::uint8_t>& data) {
    return RepoLogoInfo{hash(data), startsWith(data, jpegSignature) ? "image/jpeg" : "image/png",
                        static_cast<std::int64_t>(data.size())};
}

std::optional<Found> find(const std::string& root) {
    for (const auto& path : candidatePaths(root)) {
        if (auto bytes = read(root, path)) return Found{path, info(*bytes)};
    }
    return std::nullopt;
}

}  // namespace nuvik::host::RepoLogoFinder
