#include "Today/TodayTurns.hpp"

#include <nlohmann/json.hpp>

#include "Files/ISODate.hpp"
#include "Today/TodayCalendar.hpp"

namespace nuvik::host::TodayTurns {

namespace {

constexpr double maxDurationMilliseconds = 604'800'000;

struct Turn {
    std::optional<double> start;
    std::optional<double> end;
    bool explicitStart = false;
    std::vector<TodayLedger::Interval> result;

    void finish() {
        if (start && end && *end > *start) result.push_back({*start, *end});
        start.reset();
        end.reset();
        explicitStart = false;
    }

    void claude(const Json& line, double t) {
        if (isTrue(line, "isMeta") || isTrue(line, "isSidechain")) return;
        auto message = line.find("message");
        auto type = line.find("type");
        if (message == line.end() || !message->is_object() || type == line.end() || !type->is_string()) return;
        const auto& kind = type->get_ref<const std::string&>();
        if (kind == "user") {
            if (auto content = message->find("content"); content != message->end() && content->is_array())
                for (const auto& item : *content)
                    if (item.is_object())
                        if (auto itemType = item.find("type");
                            itemType != item.end() && itemType->is_string() && *itemType == "tool_result")
                            return;
            finish();
            start = t;
        } else if (kind == "assistant") {
            end = t;
            if (auto stop = message->find("stop_reason"); stop != message->end() && stop->is_string() && *stop == "end_turn")
                finish();
        }
    }

    void codex(const Json& line, double t) {
        auto type = line.find("type");
        if (type == line.end() || !type->is_string()) return;
        if (*type == "response_item") {
            if (start) end = t;
            return;
        }
        if (*type != "event_msg") return;
        auto payload = line.find("payload");
        if (payload == line.end() || !payload->is_object()) return;
        auto payloadType = payload->find("type");
        if (payloadType == payload->end() || !payloadType->is_string()) return;
        const auto& kind = payloadType->get_ref<const std::string&>();
        if (kind == "task_started") {
            finish();
            start = t;
            explicitStart = true;
        } else if (kind == "user_message") {
            if (!start) start = t;
        } else if (kind == "task_complete" || kind == "turn_aborted") {
            if (!start)
                if (auto duration = payload->find("duration_ms"); duration != payload->end() && duration->is_number()) {
                    const double ms = duration->get<double>();
                    if (ms >= 0 && ms <= maxDurationMilliseconds) start = t - ms / 1000;
                }
            end = t;
            finish();
        } else if (kind == "agent_message") {
            end = t;
            auto phase = payload->find("phase");
            const bool commentary = phase != payload->end() && phase->is_string() && *phase == "commentary";
            if (!explicitStart && !commentary) finish();
        }
    }

    static bool isTrue(const Json& line, const char* key) {
        auto it = line.find(key);
        return it != line.end() && it->is_boolean() && it->get<bool>();
    }
};

}  // namespace

double ledgerDate(Date date) {
    const auto micros = date.time_since_epoch().count();
    return static_cast<double>(micros) / 1e6 - TodayCalendar::referenceOffset;
}

Parsed parse(std::string_view bytes, AgentKind agent, std::optional<UUID> sessionID,
             const std::function<bool()>& cancelled) {
    Parsed parsed;
    Turn turn;
    const auto stopAt = std::chrono::steady_clock::now() + deadline;
    std::size_t lines = 0;
    std::size_t position = 0;
    while (position < bytes.size()) {
        if (lines >= maxLines || std::chrono::steady_clock::now() >= stopAt || (cancelled && cancelled())) {
            parsed.incomplete = true;
            break;
        }
        ++lines;
        auto newline = bytes.find('\n', position);
        if (newline == std::string_view::npos) newline = bytes.size();
        const auto line = bytes.substr(position, newline - position);
        position = newline + 1;
        if (line.size() > maxLineBytes) {
            turn.finish();
            parsed.incomplete = true;
            continue;
        }
        Json object = Json::parse(line.begin(), line.end(), nullptr, false);
        if (!object.is_object()) continue;
        auto stamp = object.find("timestamp");
        if (stamp == object.end()) continue;
        auto date = ISODate::parse(*stamp);
        if (!date) continue;
        const double t = ledgerDate(*date);
        if (agent == AgentKind::claude) {
            if (sessionID)
                if (auto id = object.find("sessionId"); id != object.end() && id->is_string()) {
                    auto parsedID = UUID::parse(id->get_ref<const std::string&>());
                    if (!parsedID || *parsedID != *sessionID) continue;
                }
            turn.claude(object, t);
        } else if (agent == AgentKind::codex) {
            turn.codex(object, t);
        } else {
            return Parsed{};
        }
    }
    turn.finish();
    parsed.intervals = std::move(turn.result);
    return parsed;
}

}  // namespace nuvik::host::TodayTurns
