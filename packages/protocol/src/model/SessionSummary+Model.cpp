#include "nuvik/model/SessionSummary+Model.hpp"

#include "nuvik/session/SessionSummary.hpp"

namespace nuvik {

SessionSummary withModel(const SessionSummary& row, std::optional<SessionModel> model) {
    SessionSummary copy = row;
    copy.model = std::move(model);
    return copy;
}

}  // namespace nuvik
