#pragma once
// The host's reading of a keeper's "resume.v1": how to start again the
// program that ran in a session whose keeper has ended. The parse is strict:
// anything unexpected means no record. Paths and arguments compare byte for byte.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Config/HostConfig.hpp"
#include "Platform/PlatformProcess.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {

struct RezozeResumeRecord {
    static constexpr std::size_t maxBytes = 16'384;

    std::string digest;  // SHA-256 of the file: the record's revision
    std::int32_t pid = 0;
    std::uint64_t birth = 0;  // the process's start, microseconds since 1970
    Date date{};
    std::string executable;
    std::string cwd;
    std::string home;
    std::vector<std::string> argv;
    // Linux device numbers are 64-bit; the keeper writes them whole.
    std::uint64_t folderDevice = 0;
    std::uint64_t folderInode = 0;
    std::uint64_t binaryDevice = 0;
    std::uint64_t binaryInode = 0;
    std::uint64_t socketDevice = 0;
    std::uint64_t socketInode = 0;

    static std::optional<RezozeResumeRecord> parse(std::string_view bytes);

    // The recorded process no longer runs (or its pid now names another process).
    bool ownerIsGone() const;
    // The folder and the program are still the recorded, safe objects.
    bool pathsMatch() const;
    bool matchesExecutable(const std::string& path) const;
    // The command line as users see it.
    std::string preview() const;

    bool operator==(const RezozeResumeRecord&) const = default;
};

enum class ResumeAgent { claude, codex };

namespace RezozeResumeRules {

using Locate = std::function<std::optional<std::string>(ResumeAgent)>;

// The installed agent programs, looked up in the environment's PATH and the
// usual folders.
Locate installedAgents(Environment environment);

bool allows(const RezozeResumeRule& rule, const RezozeResumeRecord& record, const Locate& locate);

}  // namespace RezozeResumeRules

}  // namespace nuvik::host
