#pragma once
// Starting a keeper of the host's own: a managed shell, or a saved program
// resumed. The keeper file is checked before every start and the very file
// that was checked (held open) is what runs. Starts are made one at a time
// by the caller's lock on the keeper folder; a request starts at most once.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "Config/HostConfig.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Rezoze/RezozeDirectory.hpp"
#include "Rezoze/RezozeResumeRecord.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host::RezozeLaunch {

using CodeHash = std::array<std::uint8_t, 32>;

WireError unavailable();
WireError resumeExecFailed();
WireError unconfirmed();
WireError unreserved();

// Until this many bytes of path, "<folder>/s-<24 digits>/rezoze.v1" fits a socket address.
inline constexpr std::size_t socketPathLimit = 103;
inline constexpr std::size_t sessionSocketSuffix = 37;
inline constexpr std::size_t maxSessions = 16;
inline constexpr int confirmationMilliseconds = 3'000;

struct VerifiedKeeper {
    FileDescriptor file;  // the keeper file, opened without following links
    CodeHash hash{};
};

// The keeper file and shell pass every check: the shell is bash or zsh; the
// keeper is a regular file that only its owner (the user or root) can
// change, in a folder only they can change, reached without links; this
// host process itself is untraced, without injected libraries, and runs a
// file only its owner can change. Fails closed.
std::optional<VerifiedKeeper> verifiedKeeper(const RezozeStart& start);
std::optional<CodeHash> verifiedCodeHash(const RezozeStart& start);

// One more live session fits: the socket path is short enough and fewer than
// 16 keepers answer in the folder (a killed keeper's socket does not count).
bool hasCapacity(const RezozeDirectory& directory);

// The session name reserved for (device, request): fails when the same
// device made the same request before, also before a restart.
std::expected<std::string, WireError> reserve(const std::string& keeperDirectory, const std::string& device,
                                              const std::string& requestId);

// Blocks up to 3 s for the keeper's confirmation; the new session's name.
std::expected<std::string, WireError> launch(const RezozeStart& start, const RezozeDirectory& directory,
                                             const std::string& cwd, const std::string& device,
                                             const std::string& requestId, const RezozeResumeRecord* resume,
                                             bool automatic, const Environment& hostEnvironment);

Environment rezozeEnvironment(const Environment& environment);

}  // namespace nuvik::host::RezozeLaunch
