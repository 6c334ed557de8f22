#pragma once
// The model and reasoning effort Codex's state database records for a thread,
// for rollouts whose own records name none.
#include <filesystem>
#include <optional>
#include <string>

#include "nuvik/model/SessionModel.hpp"

namespace nuvik::host::CodexThreadModel {

// `base`: Codex's home folder (holding "state_5.sqlite"); `rollout`: the
// thread's rollout path, whose name gives the thread. The model carries no
// observation time; an effort of "default" is no effort. Nothing when the
// database, the row or a usable model is missing. Blocks (a database read).
std::optional<SessionModel> read(const std::filesystem::path& base, const std::string& rollout);

}  // namespace nuvik::host::CodexThreadModel
