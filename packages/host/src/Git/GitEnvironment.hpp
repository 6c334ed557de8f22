#pragma once
// The whole environment of a git child: a few of the host's variables that
// git needs to find the user's configuration and keys, and the caller's fixed
// variables on top. Nothing else of the host reaches git.
#include <array>
#include <string_view>

#include "Platform/PlatformProcess.hpp"

namespace nuvik::host::GitEnvironment {

inline constexpr std::array<std::string_view, 10> kept = {
    "HOME", "USER", "LOGNAME", "PATH", "SHELL", "TMPDIR", "SSH_AUTH_SOCK", "GNUPGHOME", "GPG_AGENT_INFO",
    "__CF_USER_TEXT_ENCODING"};

// The host's variables named in `kept`, with `fixed` replacing any of the same name.
Environment make(const Environment& fixed, const Environment& host);

}  // namespace nuvik::host::GitEnvironment
