#pragma once
// Shared by the device tests: a clock the test moves, and file helpers.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "Devices/DeviceStore.hpp"
#include "nuvik/WireCoding.hpp"

namespace nuvik::host::testing {

// Starts at a whole second; only the test moves it.
class TestClock {
public:
    explicit TestClock(std::string_view start = "2025-03-01T09:30:00Z") : now_(*DateCoding::parse(start)) {}
    Date now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(Date date) {
        std::lock_guard lock(mutex_);
        now_ = date;
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    DeviceStore::Clock function() {
        return [this] { return now(); };
    }

private:
    mutable std::mutex mutex_;
    Date now_;
};

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void putText(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline DevicesFile devicesIn(const std::filesystem::path& path) {
    auto file = WireCoding::decoder().decode<DevicesFile>(fileText(path));
    return file ? *file : DevicesFile{};
}

inline void putDevices(const std::filesystem::path& path, const DevicesFile& file) {
    putText(path, *WireCoding::encoder().encode(file));
}

inline CodesFile codesIn(const std::filesystem::path& path) {
    auto file = WireCoding::decoder().decode<CodesFile>(fileText(path));
    return file ? *file : CodesFile{};
}

// Inode and modification time: every write replaces the file by a rename,
// so an unchanged stamp means nothing was written.
inline std::string writeStamp(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "missing";
    return std::to_string(info.st_ino) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

inline unsigned permissions(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Every byte of every regular file below `root`, for checks that a secret
// reached no file.
inline std::string everyFile(const std::filesystem::path& root) {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) all += fileText(entry.path());
    return all;
}

}  // namespace nuvik::host::testing
