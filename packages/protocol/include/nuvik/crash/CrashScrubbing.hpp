#pragma once
// What a crash or error report may carry when it leaves the machine: the one
// rule book of the host's reporter and the desktop application. Credentials,
// addresses, home paths and fields named like terminal content, prompts or
// identities never go out; test runs never report.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "nuvik/WireCoding.hpp"

namespace nuvik::CrashScrubbing {

inline constexpr std::size_t maxTagEntries = 32;
inline constexpr std::size_t maxDictionaryEntries = 32;
inline constexpr std::size_t maxEnvelopeBytes = 16384;

// Every replacement rule applied in order, control characters (Cc, Cf) other
// than tab and line feed removed, then cut to `maxLength` characters (no
// ellipsis, no trimming).
std::string scrubText(std::string_view text, std::size_t maxLength);

// "<path>" for a path under a private root; otherwise the scrubbed text.
std::string scrubPath(std::string_view path, std::size_t maxLength);

// At most `maxEntries` entries, smallest keys first; sensitive and empty keys
// and values that scrub to nothing are left out; keys cut to 64 characters.
std::map<std::string, std::string> scrubDictionary(const std::map<std::string, std::string>& values,
                                                   std::size_t maxEntries);

// Sections of free-form values. Strings are scrubbed (to 160 characters),
// truth values and numbers kept, anything else dropped; empty sections go.
using Context = std::map<std::string, std::map<std::string, Json>>;
Context scrubContext(const Context& context);

bool isSensitiveKey(std::string_view key);
bool isSensitiveContextKey(std::string_view section, std::string_view key);

bool shouldDropBreadcrumb(std::optional<std::string_view> category, std::optional<std::string_view> type);

// True for a test run or when reporting is switched off. `processName` is the
// executable's file name (not /proc/self/comm, which is cut to 15 bytes).
bool isTestProcess(const std::map<std::string, std::string>& environment, std::string_view processName,
                   bool hasXCTestClass);

// No XCTest runtime exists on this platform; kept for the callers' signature.
bool defaultHasXCTestClass();

}  // namespace nuvik::CrashScrubbing
