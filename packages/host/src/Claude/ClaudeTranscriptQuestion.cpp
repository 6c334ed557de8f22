#include "Claude/ClaudeTranscriptQuestion.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "Claude/ClaudeJSON.hpp"
#include "Files/BoundedFile.hpp"
#include "Hooks/ClaudePermissionHook.hpp"
#include "Hooks/JSONValue.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

namespace {

constexpr std::string_view typeSomething = "Type something.";
constexpr std::string_view chatAboutThis = "Chat about this";
constexpr std::array<std::string_view, 4> passedOver{"progress", "file-history-snapshot", "last-prompt",
                                                     "queue-operation"};

bool isTrue(const Json& record, std::string_view key) {
    auto found = record.find(key);
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

std::optional<std::string> text(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::string collapsed(std::string_view value) { return nuvik::text::collapsedWhiteSpace(value); }

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::optional<ClaudeTranscriptQuestion> ClaudeTranscriptQuestion::match(const Json& record, const std::string& session,
                                                                        const ScreenDialog& dialog) {
    if (!record.is_object() || text(record, "sessionId") != session) return std::nullopt;
    auto message = record.find("message");
    if (message == record.end() || !message->is_object()) return std::nullopt;
    auto content = message->find("content");
    if (content == message->end() || !content->is_array()) return std::nullopt;
    const Json* call = nullptr;
    for (const auto& block : *content) {
        if (!block.is_object()) return std::nullopt;
        if (text(block, "type") != "tool_use") continue;
        if (call) return std::nullopt;
        call = &block;
    }
    if (!call || text(*call, "name") != ClaudePermissionHook::questionTool) return std::nullopt;
    const auto callID = text(*call, "id");
    if (!callID || callID->empty()) return std::nullopt;
    auto input = call->find("input");
    if (input == call->end() || !input->is_object()) return std::nullopt;
    auto decoded = JSONValue::decode(*input);
    if (!decoded) return std::nullopt;

    const auto hook = ClaudePermissionHook::make(session, std::nullopt, std::string(ClaudePermissionHook::questionTool),
                                                 std::move(*decoded), std::nullopt);
    PermissionRequest request = hook.permissionRequest(*callID, Date{});
    if (!request.question || request.evidenceComplete != true) return std::nullopt;
    const auto& question = *request.question;

    if (!dialog.questionLines || dialog.questionLines->empty() ||
        collapsed(*dialog.questionLines) != collapsed(question.text))
        return std::nullopt;
    if (dialog.questionHeader && *dialog.questionHeader != question.header) return std::nullopt;
    for (std::size_t i = 0; i < request.choices.size(); ++i) {
        if (i >= dialog.optionDetails.size()) return std::nullopt;
        const std::string shown = collapsed(dialog.optionDetails[i]);
        if (shown.empty()) continue;
        if (i >= question.descriptions.size() || shown != collapsed(question.descriptions[i])) return std::nullopt;
    }
    if (contains(request.choices, typeSomething) || contains(request.choices, chatAboutThis)) return std::nullopt;
    const bool offersChat = !dialog.choices.empty() && dialog.choices.back() == chatAboutThis;
    std::vector<std::string> expected = request.choices;
    expected.emplace_back(typeSomething);
    if (offersChat) expected.emplace_back(chatAboutThis);
    if (dialog.choices != expected) return std::nullopt;

    request.evidenceComplete = false;
    request.tool = std::string(PermissionRequest::screenTool);
    request.question->offersChat = offersChat;
    return ClaudeTranscriptQuestion{*callID, std::move(request)};
}

std::optional<ClaudeTranscriptQuestion> ClaudeTranscriptQuestion::read(const std::optional<AgentEnrichment>& enrichment,
                                                                       const ScreenDialog& dialog) {
    if (!contains(dialog.choices, typeSomething)) return std::nullopt;
    if (!enrichment || enrichment->agent != AgentKind::claude || !enrichment->transcriptPath ||
        !enrichment->agentSessionID)
        return std::nullopt;
    const auto tail = BoundedFile::tail(*enrichment->transcriptPath, tailBytes, SystemFileIO::linksRefused());
    if (!tail) return std::nullopt;
    std::string_view rest = *tail;
    while (!rest.empty()) {
        const auto lineFeed = rest.rfind('\n');
        const std::string_view line = lineFeed == std::string_view::npos ? rest : rest.substr(lineFeed + 1);
        rest = lineFeed == std::string_view::npos ? std::string_view() : rest.substr(0, lineFeed);
        if (line.empty()) continue;
        const Json record = ClaudeJSON::parse(line);
        if (!record.is_object()) return std::nullopt;
        if (isTrue(record, "isSidechain") || isTrue(record, "isMeta")) continue;
        const auto type = text(record, "type");
        if (!type) return std::nullopt;
        if (std::find(passedOver.begin(), passedOver.end(), *type) != passedOver.end()) continue;
        if (*type != "assistant") return std::nullopt;
        return match(record, *enrichment->agentSessionID, dialog);
    }
    return std::nullopt;
}

}  // namespace nuvik::host
