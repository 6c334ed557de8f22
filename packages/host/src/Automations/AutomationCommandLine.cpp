#include "Automations/AutomationCommandLine.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "Automations/AutomationStore.hpp"
#include "Config/HostConfig.hpp"
#include "Hooks/HookSocket.hpp"
#include "LocalCommand/NuvikCLIClient.hpp"
#include "Text/SignedDecimal.hpp"
#include "nuvik/automation/AutomationLimits.hpp"
#include "nuvik/automation/AutomationSafety.hpp"

namespace nuvik::host::NuvikCommandLine {
namespace {

using namespace AutomationActionCase;

constexpr std::string_view automationsUsage = "use: nuvik-host automations list|status|add|enable|disable|delete|run-now";
constexpr std::string_view runNowNeedsHost = "run-now requires a running nuvik-host serve instance.";
constexpr std::string_view offlineRunNow = "run-now requires a running host.";

std::unexpected<ParseError> refuse(std::string message) { return std::unexpected(ParseError{std::move(message)}); }

struct AddFlags {
    struct Interval {
        std::int64_t minutes;
    };
    struct Daily {
        std::int64_t hour, minute;
    };
    struct PRComments {};
    struct CIFailure {};
    using TriggerChoice = std::variant<Interval, Daily, PRComments, CIFailure>;

    std::optional<std::string> id, name, repo;
    StartAgent agent = StartAgent::claude;
    AutomationTemplate template_ = AutomationTemplate::dailyDigest;
    std::optional<TriggerChoice> triggerKind;
    std::optional<std::string> prompt;
    std::int64_t quota = AutomationLimits::defaultWeeklyQuotaPausePercent;
    std::string group{AutomationLimits::defaultInboxGroup};
    bool enabled = true;

    std::expected<bool, ParseError> applyMetadata(const std::string& option, const std::string& value) {
        if (option == "--id") id = value;
        else if (option == "--name") name = value;
        else if (option == "--repo") repo = value;
        else if (option == "--prompt") prompt = value;
        else if (option == "--group") group = value;
        else if (option == "--agent") {
            auto parsed = fromRawValue<StartAgent>(value);
            if (!parsed) return refuse("unknown agent " + value);
            agent = *parsed;
        } else if (option == "--template") {
            auto parsed = fromRawValue<AutomationTemplate>(value);
            if (!parsed) return refuse("unknown template " + value);
            template_ = *parsed;
        } else {
            return false;
        }
        return true;
    }

    std::expected<void, ParseError> applySchedule(const std::string& option, const std::string& value) {
        if (option == "--interval") {
            auto minutes = parseSignedDecimal(value);
            if (!minutes) return refuse("--interval needs minutes");
            triggerKind = Interval{*minutes};
        } else if (option == "--daily") {
            std::vector<std::string_view> pieces;
            std::string_view rest = value;
            while (true) {
                auto colon = rest.find(':');
                auto piece = rest.substr(0, colon);
                if (!piece.empty()) pieces.push_back(piece);
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
            std::optional<std::int64_t> hour, minute;
            if (pieces.size() == 2) {
                hour = parseSignedDecimal(pieces[0]);
                minute = parseSignedDecimal(pieces[1]);
            }
            if (!hour || !minute) return refuse("--daily needs HH:MM");
            triggerKind = Daily{*hour, *minute};
        } else if (option == "--quota") {
            auto percent = parseSignedDecimal(value);
            if (!percent) return refuse("--quota needs a number");
            quota = *percent;
        } else {
            return refuse("unknown option " + option);
        }
        return {};
    }

    std::expected<AutomationRule, ParseError> build() const {
        if (!name || !repo) return refuse("automations add requires --name and --repo");
        AutomationTrigger trigger = AutomationTriggerIntervalMinutes{60};
        if (triggerKind) {
            trigger = std::visit(
                [&](const auto& choice) -> AutomationTrigger {
                    using C = std::decay_t<decltype(choice)>;
                    if constexpr (std::is_same_v<C, Interval>) return AutomationTriggerIntervalMinutes{choice.minutes};
                    else if constexpr (std::is_same_v<C, Daily>) return AutomationTriggerDailyAt{choice.hour, choice.minute};
                    else if constexpr (std::is_same_v<C, PRComments>) return AutomationTriggerPrReviewComments{*repo};
                    else return AutomationTriggerCiFailure{*repo};
                },
                *triggerKind);
        }
        std::string ruleID;
        if (id) {
            ruleID = *id;
        } else {
            std::string random = UUID::random().uuidString().substr(0, 8);
            std::transform(random.begin(), random.end(), random.begin(), [](unsigned char c) { return std::tolower(c); });
            ruleID = "auto-" + random;
        }
        AutomationRule rule{ruleID, *name, enabled, *repo, agent, template_, trigger, prompt, quota, group};
        auto valid = AutomationSafety::validatedRule(rule);
        if (!valid) return refuse(valid.error().message());
        return *valid;
    }
};

std::expected<AutomationRule, ParseError> parseAutomationAdd(const std::vector<std::string>& words) {
    AddFlags flags;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "--disabled") {
            flags.enabled = false;
        } else if (word == "--pr-comments") {
            flags.triggerKind = AddFlags::PRComments{};
        } else if (word == "--ci-failure") {
            flags.triggerKind = AddFlags::CIFailure{};
        } else {
            if (i + 1 == words.size()) return refuse(word + " requires a value");
            const auto& value = words[++i];
            auto taken = flags.applyMetadata(word, value);
            if (!taken) return std::unexpected(taken.error());
            if (!*taken)
                if (auto scheduled = flags.applySchedule(word, value); !scheduled)
                    return std::unexpected(scheduled.error());
        }
    }
    return flags.build();
}

std::expected<AutomationAction, ParseError> parseTargetedAutomation(const std::string& sub,
                                                                    const std::vector<std::string>& args, bool json) {
    if (args.size() != 1 || args[0].starts_with('-')) return refuse("automations " + sub + " requires one rule ID");
    const auto& id = args[0];
    if (sub == "enable") return Enable{id, json};
    if (sub == "disable") return Disable{id, json};
    if (sub == "delete" || sub == "remove") return Delete{id, json};
    if (sub == "run-now") return RunNow{id, json};
    return refuse("unknown automations subcommand " + sub);
}

bool jsonOutput(const AutomationAction& action) {
    return std::visit([](const auto& a) { return a.json; }, action);
}

AutomationsSnapshot offlineSnapshot(const AutomationStoreState& state) {
    // Without the host there is nothing to tell about the quota.
    return AutomationsSnapshot{state.rules, state.recentRuns, false, std::nullopt};
}

std::expected<AutomationCLIResponse, AutomationStoreError> offlineAutomationReply(const AutomationCLIRequest& request,
                                                                                  AutomationStore& store) {
    return std::visit(
        [&](const auto& r) -> std::expected<AutomationCLIResponse, AutomationStoreError> {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, AutomationCLIRequestList> || std::is_same_v<R, AutomationCLIRequestStatus>) {
                auto state = store.load();
                if (!state) return std::unexpected(state.error());
                return AutomationCLIResponseSnapshot{offlineSnapshot(*state)};
            } else if constexpr (std::is_same_v<R, AutomationCLIRequestUpsert>) {
                auto change = store.upsertRule(r._0);
                if (!change) return std::unexpected(change.error());
                return AutomationCLIResponseUpserted{{change->rule, offlineSnapshot(change->state)}};
            } else if constexpr (std::is_same_v<R, AutomationCLIRequestToggle>) {
                auto change = store.toggleRule(r.id, r.enabled);
                if (!change) return std::unexpected(change.error());
                return AutomationCLIResponseUpserted{{change->rule, offlineSnapshot(change->state)}};
            } else if constexpr (std::is_same_v<R, AutomationCLIRequestDelete>) {
                auto state = store.deleteRule(r.id);
                if (!state) return std::unexpected(state.error());
                return AutomationCLIResponseDeleted{{r.id, offlineSnapshot(*state)}};
            } else {
                static_assert(std::is_same_v<R, AutomationCLIRequestRunNow>);
                return std::unexpected(AutomationStoreError::storage(offlineRunNow));
            }
        },
        static_cast<const AutomationCLIRequest::variant&>(request));
}

std::expected<void, std::string> printAutomationReply(const AutomationCLIResponse& reply, const AutomationAction& action,
                                                      const AutomationOutput& output) {
    if (jsonOutput(action)) {
        auto encoded = std::visit([](const auto& r) { return WireCoding::wireEncoder().encode(r._0); },
                                  static_cast<const AutomationCLIResponse::variant&>(reply));
        if (!encoded) return std::unexpected(encoded.error().message());
        output.write(*encoded);
        return {};
    }
    std::string text = std::visit(
        [](const auto& r) -> std::string {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, AutomationCLIResponseSnapshot>) {
                return formatSnapshot(r._0);
            } else if constexpr (std::is_same_v<R, AutomationCLIResponseUpserted>) {
                return fmt::format("{}  {}  {}", r._0.rule.id, r._0.rule.enabled ? "enabled" : "disabled", r._0.rule.name);
            } else if constexpr (std::is_same_v<R, AutomationCLIResponseDeleted>) {
                return fmt::format("Deleted automation {}.", r._0.deletedId);
            } else {
                return fmt::format("{}  {}", rawValue(r._0.record.outcome), r._0.record.summary);
            }
        },
        static_cast<const AutomationCLIResponse::variant&>(reply));
    output.write(text + "\n");
    return {};
}

// Only a host that cannot be reached at all hands the request to the file:
// one that answered may already have made the change.
bool noHostAnswered(const NuvikCLI::ClientError& error) {
    const auto* transport = std::get_if<UnixSocketClient::Failure>(&error);
    return transport && (*transport == UnixSocketClient::Failure::unavailable ||
                         *transport == UnixSocketClient::Failure::timedOut);
}

std::string unreadableReply(const AutomationAction& action) {
    const bool readsOnly = std::holds_alternative<List>(action) || std::holds_alternative<Status>(action);
    if (readsOnly) return "The running nuvik-host sent a reply that could not be read.";
    return "The running nuvik-host sent a reply that could not be read; the change may have been made. "
           "Check with 'nuvik-host automations list'.";
}

}  // namespace

std::expected<AutomationAction, ParseError> parseAutomationAction(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return refuse(std::string(automationsUsage));
    const std::string& sub = arguments[1];
    std::vector<std::string> rest(arguments.begin() + 2, arguments.end());
    const bool json = std::erase(rest, std::string("--json")) > 0;
    if (sub == "list" || sub == "status") {
        if (!rest.empty()) return refuse("automations " + sub + " takes at most --json");
        if (sub == "list") return List{json};
        return Status{json};
    }
    if (sub == "add") {
        auto rule = parseAutomationAdd(rest);
        if (!rule) return std::unexpected(rule.error());
        return Add{std::move(*rule), json};
    }
    return parseTargetedAutomation(sub, rest, json);
}

std::expected<Command, ParseError> parseAutomations(const std::vector<std::string>& arguments) {
    auto action = parseAutomationAction(arguments);
    if (!action) return std::unexpected(action.error());
    return CommandCase::Automations{std::move(*action)};
}

AutomationCLIRequest automationRequest(const AutomationAction& action) {
    return std::visit(
        [](const auto& a) -> AutomationCLIRequest {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, List>) return AutomationCLIRequestList{};
            else if constexpr (std::is_same_v<A, Status>) return AutomationCLIRequestStatus{};
            else if constexpr (std::is_same_v<A, Add>) return AutomationCLIRequestUpsert{a.rule};
            else if constexpr (std::is_same_v<A, Enable>) return AutomationCLIRequestToggle{a.id, true};
            else if constexpr (std::is_same_v<A, Disable>) return AutomationCLIRequestToggle{a.id, false};
            else if constexpr (std::is_same_v<A, Delete>) return AutomationCLIRequestDelete{a.id};
            else return AutomationCLIRequestRunNow{a.id};
        },
        action);
}

std::string formatSnapshot(const AutomationsSnapshot& snapshot) {
    std::string usage = "unknown";
    if (snapshot.weeklyPercentUsed) {
        // Halves away from zero; printed in full, so no size is out of range.
        double rounded = std::round(*snapshot.weeklyPercentUsed);
        if (rounded == 0) rounded = 0;  // no "-0%"
        usage = fmt::format("{:.0f}%", rounded);
    }
    std::vector<std::string> lines{
        fmt::format("Quota guard: {} (weekly usage: {})", snapshot.quotaGuardPaused ? "PAUSED" : "ready", usage)};
    if (snapshot.rules.empty()) {
        lines.emplace_back("No automations configured.");
    } else {
        lines.emplace_back("ID\tSTATE\tAGENT\tTRIGGER\tNAME");
        for (const auto& rule : snapshot.rules)
            lines.push_back(fmt::format("{}\t{}\t{}\t{}\t{}", rule.id, rule.enabled ? "on" : "off",
                                        rawValue(rule.agentKind), rule.trigger.displayLabel(), rule.name));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::expected<int, std::string> runAutomations(const AutomationAction& action, const Environment& environment,
                                               const AutomationOutput& output) {
    auto directory = HostConfig::defaultDataDirectory(environment, PlatformProcess::currentExecutablePath());
    if (!directory) return std::unexpected(directory.error().message);
    const auto request = automationRequest(action);
    const bool runNow = std::holds_alternative<RunNow>(action);

    NuvikCLI::Client client(HookSocket::address(*directory),
                            runNow ? automationRunNowTimeoutSeconds : automationTimeoutSeconds);
    auto reply = client.post<AutomationCLIResponse>(automationCLIRoute, request);
    if (reply) {
        if (auto printed = printAutomationReply(*reply, action, output); !printed) return std::unexpected(printed.error());
        return 0;
    }
    if (const auto* refusal = std::get_if<LocalCommand::Failure>(&reply.error())) {
        output.printError("nuvik-host: " + refusal->message);
        return 1;
    }
    if (!noHostAnswered(reply.error())) {
        output.printError("nuvik-host: " + unreadableReply(action));
        return 1;
    }
    if (runNow) {
        output.printError("nuvik-host: " + std::string(runNowNeedsHost));
        return 1;
    }

    AutomationStore store(AutomationStore::fileURL(*directory, false, environment));
    auto offline = offlineAutomationReply(request, store);
    if (!offline) {
        output.printError("nuvik-host: " + offline.error().message());
        return 1;
    }
    if (auto printed = printAutomationReply(*offline, action, output); !printed) return std::unexpected(printed.error());
    return 0;
}

}  // namespace nuvik::host::NuvikCommandLine
