#include "nuvik/model/SessionModel.hpp"

#include <algorithm>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM(ModelChangeField)
NUVIK_WIRE_RECORD(ModelChange)
NUVIK_WIRE_RECORD(SessionModel)

namespace {

bool isASCIILetterOrDigit(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool validIdentifier(std::string_view name, bool allowColon) {
    if (name.empty() || name.size() > ModelChange::maxNameBytes) return false;
    if (!isASCIILetterOrDigit(static_cast<unsigned char>(name.front()))) return false;
    if (name.back() == '/') return false;
    if (name.find("//") != std::string_view::npos || name.find("..") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), [&](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return isASCIILetterOrDigit(c) || c == '-' || c == '.' || c == '/' || c == '_' || (allowColon && c == ':');
    });
}

struct AgentLists {
    std::vector<std::string> models;
    std::vector<std::string> efforts;
};

const AgentLists& listsFor(std::string_view agent) {
    static const AgentLists claude{{"opus", "sonnet", "haiku"}, {"low", "medium", "high", "xhigh", "max"}};
    static const AgentLists codex{{"gpt-6-astra", "gpt-6-sol", "gpt-6-luna"},
                                  {"none", "minimal", "low", "medium", "high", "xhigh", "max", "ultra"}};
    static const AgentLists gemini{
        {"gemini-4-neon", "gemini-4-carbon", "gemini-4-hydrogen", "gemini-pro-orchestrator"},
        {"none", "low", "medium", "high", "xhigh", "max"}};
    static const AgentLists none;
    if (agent == "claude") return claude;
    if (agent == "codex") return codex;
    if (agent == "gemini") return gemini;
    return none;
}

}  // namespace

bool ModelChange::validName(std::string_view name) { return validIdentifier(name, true); }
bool ModelChange::validStrictName(std::string_view name) { return validIdentifier(name, false); }

const std::vector<std::string>& ModelChange::models(std::string_view agent) { return listsFor(agent).models; }
const std::vector<std::string>& ModelChange::efforts(std::string_view agent) { return listsFor(agent).efforts; }

bool ModelChange::matches(const SessionModel& observed) const {
    if (field == Field::effort) return observed.effort && *observed.effort == value;
    if (!observed.name) return false;
    const std::string& name = *observed.name;
    if (name == value) return true;
    if (value == "opus" || value == "sonnet" || value == "haiku") {
        const std::string bare = "claude-" + value;
        // An alias names the family; the agent reports it with a version after "-".
        if (name == bare || name.starts_with(bare + "-")) return true;
    }
    if (!observed.effort) return false;
    return value == name + "-" + *observed.effort;
}

}  // namespace nuvik
