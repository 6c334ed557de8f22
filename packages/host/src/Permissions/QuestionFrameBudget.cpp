#include "Permissions/QuestionFrameBudget.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "nuvik/frames/ServerFrame.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {

bool isQuestionPrompt(const PermissionRequest& request) {
    return request.kind == PermissionRequest::Kind::question || request.tool == "AskUserQuestion";
}

PermissionRequest reducedQuestion(const PermissionRequest& request) {
    PermissionRequest reduced = request;
    reduced.question.reset();
    reduced.choices.clear();
    reduced.refusalChoice.reset();
    reduced.pages.reset();
    reduced.evidenceComplete = false;
    reduced.summary = std::string(QuestionFrameBudget::reducedSummary);
    reduced.detail = std::string(QuestionFrameBudget::reducedDetail);
    return reduced;
}

PermissionRequest withinQuestionBudget(const PermissionRequest& request) {
    if (!isQuestionPrompt(request)) return request;
    auto encoded = WireCoding::wireEncoder().encode(request);
    if (encoded && encoded->size() <= QuestionFrameBudget::perQuestionBytes) return request;
    return reducedQuestion(request);
}

namespace {

struct Candidate {
    std::string id;
    std::int64_t saving = 0;
};

std::int64_t emptySnapshotBytes() {
    ServerFrame frame = serverframe::snapshot{std::numeric_limits<std::uint64_t>::max(), {}};
    auto encoded = WireCoding::wireEncoder().encode(frame);
    return encoded ? static_cast<std::int64_t>(encoded->size()) : WireLimits::maxFrameBytes;
}

}  // namespace

void fitQuestions(std::map<std::string, SessionSummary>& rows) {
    const auto asksQuestion = [](const SessionSummary& row) {
        return row.pendingPermission && isQuestionPrompt(*row.pendingPermission);
    };
    if (std::none_of(rows.begin(), rows.end(), [&](const auto& entry) { return asksQuestion(entry.second); }))
        return;

    const auto encoder = WireCoding::wireEncoder();
    std::int64_t total = emptySnapshotBytes();
    std::vector<Candidate> candidates;
    for (const auto& [id, row] : rows) {
        auto encoded = encoder.encode(row);
        if (!encoded) continue;
        const auto length = static_cast<std::int64_t>(encoded->size());
        total += length + 1;  // the separator between array elements
        if (!asksQuestion(row)) continue;
        SessionSummary reduced = row;
        reduced.pendingPermission = reducedQuestion(*row.pendingPermission);
        auto smaller = encoder.encode(reduced);
        if (smaller && static_cast<std::int64_t>(smaller->size()) < length)
            candidates.push_back({id, length - static_cast<std::int64_t>(smaller->size())});
    }

    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.saving != b.saving) return a.saving > b.saving;
        return a.id > b.id;
    });
    for (const auto& candidate : candidates) {
        if (total <= WireLimits::maxFrameBytes) break;
        auto found = rows.find(candidate.id);
        if (found != rows.end() && found->second.pendingPermission)
            found->second.pendingPermission = reducedQuestion(*found->second.pendingPermission);
        total -= candidate.saving;
    }
}

}  // namespace nuvik::host
