#include "ScreenDialogs/ScreenDialog.hpp"

#include <algorithm>

#include "Permissions/QuestionFrameBudget.hpp"
#include "ScreenDialogs/DialogText.hpp"
#include "nuvik/approval/ApprovalEvidence.hpp"
#include "nuvik/permission/PermissionRequest.hpp"
#include "nuvik/terminal/TerminalKey.hpp"
#include "nuvik/wire/WireError.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace {

constexpr std::int64_t maxSummaryCharacters = 200;
constexpr std::int64_t maxEvidenceCharacters = 16'384;
constexpr std::size_t maxEvidenceBytes = 16'384;
constexpr std::string_view typeSomething = "Type something.";
constexpr std::string_view chooseAnOption = "Choose an option";
constexpr std::string_view screenChoicesDetail = "These choices were read from the visible terminal screen.";
constexpr std::string_view reviewDetail = "Review the complete dialog.";
constexpr std::string_view inspectDetail = "Open the live terminal to inspect this request.";
constexpr std::string_view approveOnMac = "Approve this screen-only request on the Mac.";

PermissionRequest baseRequest(const ScreenDialog& dialog, std::string id, Date askedAt) {
    PermissionRequest request;
    request.id = std::move(id);
    request.kind = PermissionRequest::Kind::question;
    request.tool = std::string(ScreenDialog::toolName);
    request.choices = dialog.choices;
    request.refusalChoice = dialog.refusalChoice;
    request.askedAt = askedAt;
    return request;
}

}  // namespace

std::string ScreenDialog::id() const {
    std::string canonical;
    if (completeDetail) {
        canonical = *completeDetail;
    } else {
        std::vector<std::string> pieces{question.value_or("")};
        pieces.insert(pieces.end(), choices.begin(), choices.end());
        canonical = DialogText::joined(pieces, "\n");
    }
    return "screen-" + ApprovalEvidence::hash(canonical);
}

PermissionRequest ScreenDialog::permissionRequest(Date askedAt, std::optional<std::string> id) const {
    if (std::find(choices.begin(), choices.end(), typeSomething) == choices.end())
        return screenEvidence(askedAt, std::move(id));

    PermissionRequest request = baseRequest(*this, id ? std::move(*id) : this->id(), askedAt);
    if (questionHeader && questionLines) {
        std::vector<std::string> pieces{*questionHeader, *questionLines};
        for (std::size_t k = 0; k < std::min(choices.size(), optionDetails.size()); ++k)
            pieces.push_back(choices[k] + ": " + optionDetails[k]);
        const std::string evidence = DialogText::joined(pieces, "\n\n");
        std::string cut = WireLimits::truncate(evidence, maxEvidenceCharacters);
        // A card that lost part of its text would misstate the question.
        if (cut == evidence)
            request.question = PermissionRequest::Question{*questionHeader, *questionLines, optionDetails, false};
        request.detail = std::move(cut);
    } else {
        request.detail = std::string(screenChoicesDetail);
    }
    request.summary = WireLimits::truncate(questionLines.value_or(question.value_or(std::string(chooseAnOption))),
                                           maxSummaryCharacters);
    request.evidenceComplete = false;
    return withinQuestionBudget(request);
}

PermissionRequest ScreenDialog::screenEvidence(Date askedAt, std::optional<std::string> id) const {
    PermissionRequest request = baseRequest(*this, id ? std::move(*id) : this->id(), askedAt);
    const bool tooLong = completeDetail && completeDetail->size() > maxEvidenceBytes;
    request.summary = WireLimits::truncate(question.value_or(std::string(chooseAnOption)), maxSummaryCharacters);
    if (tooLong)
        request.detail = std::string(reviewDetail);
    else
        request.detail = completeDetail.value_or(std::string(inspectDetail));
    request.evidenceComplete = completeDetail.has_value() && !tooLong;
    if (tooLong) request.pages = ApprovalEvidence::of(*completeDetail);
    return request;
}

std::expected<std::optional<TerminalKey>, WireError> ScreenDialog::key(const PermissionDecision& decision) const {
    const auto* answer = std::get_if<PermissionDecisionAnswer>(&decision);
    if (!answer) return std::nullopt;
    const auto choice = std::find(choices.begin(), choices.end(), answer->_0);
    if (choice == choices.end()) return std::nullopt;
    if (!refusalChoice || *choice != *refusalChoice)
        return std::unexpected(WireError(WireErrorCode::refused, std::string(approveOnMac)));
    const auto position = static_cast<std::size_t>(choice - choices.begin());
    // Only the digits 1 to 9 answer a list on screen.
    if (position >= TerminalKeys::digits().size()) return std::nullopt;
    return TerminalKeys::digits()[position];
}

}  // namespace nuvik::host
