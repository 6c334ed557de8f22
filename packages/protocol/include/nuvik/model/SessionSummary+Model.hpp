#pragma once
// Replacing the model a session row reports.
#include <optional>

#include "nuvik/model/SessionModel.hpp"

namespace nuvik {

struct SessionSummary;

// A copy of `row` whose model is `model`; every other field is kept.
SessionSummary withModel(const SessionSummary& row, std::optional<SessionModel> model);

}  // namespace nuvik
