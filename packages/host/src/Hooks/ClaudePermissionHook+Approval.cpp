#include <algorithm>
#include <array>
#include <cctype>

#include "Hooks/ClaudePermissionHook.hpp"
#include "nuvik/approval/ApprovalEvidence.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {

namespace {

constexpr std::size_t maxDetailBytes = 16'384;
constexpr std::size_t maxToolBytes = 512;
constexpr std::size_t maxSummaryBytes = 200;
constexpr std::size_t maxChoiceBytes = 1'024;
constexpr std::string_view reviewText = "Review the complete request.";

constexpr std::array<std::string_view, 5> codexShellTools{"Bash", "apply_patch", "exec_command", "shell_command",
                                                          "shell"};

std::string lowercased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Caps the preview by bytes; anything replaced leaves the preview incomplete.
void boundPreview(PermissionRequest& request) {
    if (request.detail.size() > maxDetailBytes) {
        request.detail = reviewText;
        request.evidenceComplete = false;
    }
    if (request.tool.size() > maxToolBytes) {
        request.tool = "Tool";
        request.evidenceComplete = false;
    }
    if (request.summary.size() > maxSummaryBytes) {
        request.summary = reviewText;
        request.evidenceComplete = false;
    }
    for (const auto& choice : request.choices)
        if (choice.size() > maxChoiceBytes) {
            request.choices.clear();
            request.evidenceComplete = false;
            break;
        }
}

}  // namespace

HookApproval ClaudePermissionHook::approval(AgentKind agent, const std::optional<std::string>& payload,
                                            Date now) const {
    const std::string base = "hook-" + lowercased(UUID::random().uuidString());
    PermissionRequest request = permissionRequest(base, now);

    const std::string compact = toolInput.compactText();
    const std::string source = payload ? *payload : compact;
    const std::string fullText = text::isValidUTF8(source) ? source : compact;
    const auto question = singleQuestion();
    std::string header;
    if (agent == AgentKind::codex) {
        const JSONValue* command = toolInput["command"];
        header = command && command->stringValue() ? *command->stringValue() : compact;
    } else {
        header = question ? question->detail : describe().second;
    }
    bool mayOfferEvidence = true;

    if (agent == AgentKind::codex) {
        if (std::find(codexShellTools.begin(), codexShellTools.end(), toolName) != codexShellTools.end()) {
            const JSONValue* command = toolInput["command"];
            const auto text = command ? command->stringValue() : std::nullopt;
            mayOfferEvidence = text && !text::trimmedWhiteSpace(*text).empty();
        }
        request.kind = PermissionRequest::Kind::toolUse;
        request.choices.clear();
        const std::string detail = header + "\n\n" + fullText;
        request.detail = WireLimits::truncate(detail, maxDetailCharacters);
        request.evidenceComplete = mayOfferEvidence && request.detail == detail;
    } else if (agent == AgentKind::claude && payload) {
        const std::string shown = header == compact ? fullText : header;
        const std::string suffix = cwd ? "\n\nWorking directory: " + *cwd : std::string();
        const std::string detail = shown + suffix;
        request.detail = WireLimits::truncate(detail, maxDetailCharacters);
        request.evidenceComplete = request.evidenceComplete == true && request.detail == detail;
    }

    boundPreview(request);
    request.id = base + "-" + ApprovalEvidence::hash(source);

    bool questionFits = true;
    if (agent != AgentKind::codex && toolName == questionTool)
        questionFits = question && question->complete && question->choices == request.choices;

    HookApproval approval;
    if (request.evidenceComplete != true && questionFits && mayOfferEvidence) {
        std::string evidence = header + "\n\n" + source;
        if (evidence.size() > static_cast<std::size_t>(ApprovalEvidence::maxBytes)) evidence = source;
        request.pages = ApprovalEvidence::of(evidence);
        approval.evidence = std::move(evidence);
    }
    approval.request = std::move(request);
    return approval;
}

}  // namespace nuvik::host
