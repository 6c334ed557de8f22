#include "Resume/ResumeClaim.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace nuvik::host {

namespace {

// 2001-01-01T00:00:00Z, the reference of the file's dates.
constexpr std::chrono::sys_seconds referenceDate{std::chrono::seconds(978307200)};
// Far beyond any real date; keeps the conversion to microseconds in range.
constexpr double maxSeconds = 1e11;

double secondsSinceReference(Date date) {
    return std::chrono::duration<double>(date - Date(referenceDate)).count();
}

std::optional<Date> dateFromSeconds(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > maxSeconds) return std::nullopt;
    const auto micros = std::llround(seconds * 1e6);
    return Date(referenceDate) + std::chrono::microseconds(micros);
}

std::optional<StartAgent> agentNamed(std::string_view name) {
    for (auto agent : allStartAgents)
        if (rawValue(agent) == name) return agent;
    return std::nullopt;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<UUID> uuidAt(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return UUID::parse(value->get_ref<const std::string&>());
}

}  // namespace

std::optional<ResumeConversation> resumeConversation(StartAgent agent, const std::optional<std::string>& id) {
    if (!id || id->size() != 36) return std::nullopt;
    auto uuid = UUID::parse(*id);
    if (!uuid) return std::nullopt;
    return ResumeConversation{agent, *uuid};
}

namespace ResumeClaimFile {

std::string encode(const ResumeClaims& claims) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& [conversation, claim] : claims) {
        nlohmann::ordered_json key;
        key["agent"] = std::string(rawValue(conversation.agent));
        key["id"] = conversation.id.uuidString();
        nlohmann::ordered_json value;
        value["id"] = claim.id.uuidString();
        value["cancelAfter"] = secondsSinceReference(claim.cancelAfter);
        array.push_back(std::move(key));
        array.push_back(std::move(value));
    }
    return array.dump();
}

std::expected<ResumeClaims, std::string> decode(std::string_view bytes) {
    const auto document = nlohmann::json::parse(bytes, nullptr, false);
    if (document.is_discarded()) return std::unexpected("resume claims: not JSON");
    if (!document.is_array()) return std::unexpected("resume claims: not an array");
    if (document.size() % 2 != 0) return std::unexpected("resume claims: a key without a claim");
    ResumeClaims claims;
    for (std::size_t i = 0; i < document.size(); i += 2) {
        const auto& key = document[i];
        const auto& value = document[i + 1];
        const auto* agentName = member(key, "agent");
        if (!agentName || !agentName->is_string()) return std::unexpected("resume claims: a key without an agent");
        const auto agent = agentNamed(agentName->get_ref<const std::string&>());
        if (!agent) return std::unexpected("resume claims: an unknown agent");
        const auto conversation = uuidAt(key, "id");
        const auto claimID = uuidAt(value, "id");
        if (!conversation || !claimID) return std::unexpected("resume claims: an identifier that is not a UUID");
        const auto* seconds = member(value, "cancelAfter");
        if (!seconds || !seconds->is_number()) return std::unexpected("resume claims: a date that is not a number");
        const auto cancelAfter = dateFromSeconds(seconds->get<double>());
        if (!cancelAfter) return std::unexpected("resume claims: a date out of range");
        claims[ResumeConversation{*agent, *conversation}] = ResumeClaim{*claimID, *cancelAfter};
    }
    return claims;
}

}  // namespace ResumeClaimFile

}  // namespace nuvik::host
