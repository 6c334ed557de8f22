#pragma once
// Why a git read or write of a session's worktree did not give its result: a
// refusal already worded for the client, git ending badly, or the process
// not starting or outliving its time-out. The changes service words the last
// two for the client.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "Process/CommandRunner.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

// git ended with a status the run does not accept, or its output was cut
// where the run does not allow that.
struct GitFailure {
    enum class Kind { failed, truncated };
    Kind kind = Kind::failed;
    std::int32_t status = 0;
    // failed: the start of standard output, a line feed, the start of standard error.
    std::string output;

    static GitFailure failed(std::int32_t status, std::string output) {
        return {Kind::failed, status, std::move(output)};
    }
    static GitFailure truncated() { return {Kind::truncated, 0, {}}; }
    bool operator==(const GitFailure&) const = default;
};

using ChangesFailure = std::variant<WireError, GitFailure, CommandRunnerError>;
template <class T> using ChangesResult = std::expected<T, ChangesFailure>;

inline std::unexpected<ChangesFailure> refusal(WireErrorCode code, std::string message) {
    return std::unexpected(ChangesFailure(WireError(code, std::move(message))));
}

}  // namespace nuvik::host
