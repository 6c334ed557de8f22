#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "Hooks/ClaudePermissionHook.hpp"
#include "Permissions/QuestionFrameBudget.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {

namespace {

// The member names a tool's input may have for its own description to be used.
const std::set<std::string, std::less<>>* formattedFields(std::string_view tool) {
    static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> fields{
        {"Bash", {"command", "description"}},
        {"PowerShell", {"command", "description"}},
        {"Edit", {"file_path", "old_string", "new_string"}},
        {"MultiEdit", {"file_path", "edits"}},
        {"Write", {"file_path", "content"}},
        {"NotebookEdit", {"notebook_path", "new_source"}},
        {"WebFetch", {"url"}},
        {"WebSearch", {"query"}},
        {"ExitPlanMode", {"plan"}},
        {"AskUserQuestion", {"questions"}},
    };
    auto found = fields.find(tool);
    return found == fields.end() ? nullptr : &found->second;
}

// The member's text when it is a string, else empty.
std::string stringMember(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value[key];
    return member ? member->stringValue().value_or("") : std::string();
}

// Pieces between line feeds, empty ones kept.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += separator;
        out += lines[i];
    }
    return out;
}

}  // namespace

std::string PermissionText::firstLine(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == '\n') ++start;
    for (std::size_t i = start; i < text.size(); ++i)
        if (text[i] == '\n' && !(i > start && text[i - 1] == '\r')) return std::string(text.substr(start, i - start));
    return std::string(text.substr(start));
}

std::string PermissionText::lastPathComponent(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) last = path.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? std::string(path) : std::string(last);
}

bool ClaudePermissionHook::usesFormattedFields() const {
    const auto* object = toolInput.objectValue();
    if (!object) return false;
    const auto* fields = formattedFields(toolName);
    for (const auto& [name, value] : *object) {
        if (!fields || !fields->contains(name)) return false;
        const bool wantsArray = name == "edits" || name == "questions";
        if (wantsArray ? !value.arrayValue() : !value.stringValue()) return false;
    }
    return true;
}

std::pair<std::string, std::string> ClaudePermissionHook::describeEdits() const {
    const std::string path = stringMember(toolInput, "file_path");
    std::string summary = "Edit " + PermissionText::lastPathComponent(path);
    std::vector<std::string> lines{path};

    std::vector<const JSONValue*> edits;
    const JSONValue* editsMember = toolInput["edits"];
    if (editsMember && editsMember->arrayValue()) {
        for (const auto& edit : *editsMember->arrayValue()) edits.push_back(&edit);
    } else {
        edits.push_back(&toolInput);
    }
    const std::set<std::string, std::less<>> allowed =
        toolName == "MultiEdit" ? std::set<std::string, std::less<>>{"old_string", "new_string"}
                                : std::set<std::string, std::less<>>{"file_path", "old_string", "new_string"};
    for (const JSONValue* edit : edits) {
        const auto* object = edit->objectValue();
        bool usable = object != nullptr;
        if (usable)
            for (const auto& [name, value] : *object)
                if (!allowed.contains(name)) usable = false;
        const JSONValue* oldText = usable ? (*edit)["old_string"] : nullptr;
        const JSONValue* newText = usable ? (*edit)["new_string"] : nullptr;
        if (!oldText || !newText || !oldText->stringValue() || !newText->stringValue())
            return {std::move(summary), toolInput.compactText()};
        const std::string before = *oldText->stringValue();
        const std::string after = *newText->stringValue();
        for (auto piece : splitLines(before)) lines.push_back("- " + std::string(piece));
        for (auto piece : splitLines(after)) lines.push_back("+ " + std::string(piece));
    }
    return {std::move(summary), joined(lines, "\n")};
}

std::pair<std::string, std::string> ClaudePermissionHook::describe() const {
    if (!usesFormattedFields()) return {"Use " + toolName, toolInput.compactText()};
    if (toolName == "Bash" || toolName == "PowerShell") {
        const JSONValue* command = toolInput["command"];
        const std::string commandText = stringMember(toolInput, "command");
        const JSONValue* description = toolInput["description"];
        std::string summary = description && description->stringValue()
                                  ? *description->stringValue()
                                  : "Run " + PermissionText::firstLine(commandText);
        std::string detail = command && command->stringValue() ? commandText : toolInput.compactText();
        return {std::move(summary), std::move(detail)};
    }
    if (toolName == "Edit" || toolName == "MultiEdit") return describeEdits();
    if (toolName == "Write") {
        const std::string path = stringMember(toolInput, "file_path");
        return {"Write " + PermissionText::lastPathComponent(path), path + "\n\n" + stringMember(toolInput, "content")};
    }
    if (toolName == "NotebookEdit") {
        const std::string path = stringMember(toolInput, "notebook_path");
        return {"Edit " + PermissionText::lastPathComponent(path),
                path + "\n\n" + stringMember(toolInput, "new_source")};
    }
    if (toolName == "WebFetch") {
        const std::string url = stringMember(toolInput, "url");
        return {"Fetch " + url, url};
    }
    if (toolName == "WebSearch") {
        const std::string query = stringMember(toolInput, "query");
        return {"Search the web: " + query, query};
    }
    if (toolName == "ExitPlanMode") return {"Approve the plan", stringMember(toolInput, "plan")};
    if (toolName == questionTool) {
        std::vector<std::string> texts;
        if (const JSONValue* questions = toolInput["questions"]; questions && questions->arrayValue())
            for (const auto& element : *questions->arrayValue())
                if (element.isObject())
                    if (auto text = element["question"] ? element["question"]->stringValue() : std::nullopt)
                        texts.push_back(std::move(*text));
        return {fmt::format("Claude asks {} questions (answer at the Mac)", texts.size()), joined(texts, "\n")};
    }
    return {"Use " + toolName, toolInput.compactText()};
}

std::optional<ClaudePermissionHook::Question> ClaudePermissionHook::singleQuestion() const {
    const auto* input = toolInput.objectValue();
    if (toolName != questionTool || !input || input->empty()) return std::nullopt;
    const JSONValue* questions = toolInput["questions"];
    if (!questions || !questions->arrayValue() || questions->arrayValue()->size() != 1) return std::nullopt;
    const JSONValue& object = questions->arrayValue()->front();
    const auto* members = object.objectValue();
    if (!members || members->empty()) return std::nullopt;
    auto text = object["question"] ? object["question"]->stringValue() : std::nullopt;
    if (!text) return std::nullopt;

    Question question;
    question.text = *text;
    if (input->size() != 1) question.complete = false;
    for (const auto& [name, value] : *members)
        if (name != "question" && name != "header" && name != "options" && name != "multiSelect")
            question.complete = false;
    if (const JSONValue* multi = object["multiSelect"]; multi && multi->boolValue() != false) question.complete = false;
    std::optional<std::string> header;
    if (const JSONValue* h = object["header"]) {
        header = h->stringValue();
        if (!header) question.complete = false;
    }

    std::vector<std::string> detailLines{*text};
    if (header) detailLines.push_back(*header);
    std::set<std::string> labels;
    const JSONValue* options = object["options"];
    if (!options || !options->arrayValue() || options->arrayValue()->empty()) question.complete = false;
    if (options && options->arrayValue()) {
        for (const auto& option : *options->arrayValue()) {
            const auto* optionMembers = option.objectValue();
            auto label = option["label"] ? option["label"]->stringValue() : std::nullopt;
            if (!optionMembers || !label) {
                question.complete = false;
                continue;
            }
            for (const auto& [name, value] : *optionMembers)
                if (name != "label" && name != "description") question.complete = false;
            std::optional<std::string> description;
            if (const JSONValue* d = option["description"]) {
                description = d->stringValue();
                if (!description) question.complete = false;
            }
            if (!labels.insert(*label).second) question.complete = false;
            if (description) detailLines.push_back(*label + ": " + *description);
            question.choices.push_back(*label);
            question.content.descriptions.push_back(description.value_or(""));
        }
    }
    if (question.choices.empty()) question.complete = false;
    question.detail = joined(detailLines, "\n\n");
    question.content.header = header.value_or("");
    question.content.text = *text;
    question.content.offersChat = false;
    return question;
}

PermissionRequest ClaudePermissionHook::permissionRequest(std::string id, Date askedAt) const {
    const auto question = singleQuestion();
    std::string summarySource;
    std::string detailSource;
    if (question) {
        summarySource = PermissionText::firstLine(question->text);
        detailSource = question->detail;
    } else {
        std::tie(summarySource, detailSource) = describe();
    }

    PermissionRequest request;
    request.id = std::move(id);
    request.askedAt = askedAt;
    request.tool = toolName;
    request.kind = question ? PermissionRequest::Kind::question : PermissionRequest::Kind::toolUse;
    request.summary = WireLimits::truncate(PermissionText::firstLine(summarySource), maxSummaryCharacters);
    request.detail = WireLimits::truncate(detailSource, maxDetailCharacters);
    bool choicesChanged = false;
    if (question) {
        choicesChanged = question->choices.size() > maxChoices;
        for (std::size_t i = 0; i < std::min(maxChoices, question->choices.size()); ++i) {
            request.choices.push_back(WireLimits::truncate(question->choices[i], maxChoiceCharacters));
            if (request.choices.back() != question->choices[i]) choicesChanged = true;
        }
    }

    bool complete = toolNameComplete && request.detail == detailSource && !choicesChanged;
    if (toolName == questionTool)
        complete = complete && question && question->complete;
    else
        complete = complete && summarySource == request.summary;
    request.evidenceComplete = complete;
    if (complete && question) request.question = question->content;
    return withinQuestionBudget(request);
}

}  // namespace nuvik::host
