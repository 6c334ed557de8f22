#pragma once
// The extras a client's inbox shows under a session's title: the one-line
// activity text settled from the session's state, its pending prompt, the
// hook's line and the source's own line; the pull-request badge is added by
// the registry beside it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nuvik/permission/PermissionRequest.hpp"
#include "nuvik/session/SessionState.hpp"

namespace nuvik::host::InboxRowComposer {

inline constexpr std::int64_t lineCharacters = 120;

// The words of the text joined by single blanks, cut to `limit` characters
// with a trailing ellipsis; white space alone gives the empty text.
std::string oneLine(std::string_view text, std::int64_t limit = lineCharacters);

// While working the hook's line wins over the source's; while the session
// needs the user only its prompt counts; otherwise there is no line.
std::optional<std::string> activityLine(const SessionState& state, const std::optional<PermissionRequest>& pending,
                                        const std::optional<std::string>& hookLine,
                                        const std::optional<std::string>& adapterLine);

}  // namespace nuvik::host::InboxRowComposer
