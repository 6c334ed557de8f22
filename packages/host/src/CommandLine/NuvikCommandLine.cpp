#include "CommandLine/NuvikCommandLine.hpp"

#include <algorithm>
#include <charconv>

#include <unistd.h>

#include <fmt/format.h>

#include "Automations/AutomationCommandLine.hpp"
#include "CommandLine/Serve.hpp"
#include "Config/HostConfig.hpp"
#include "Devices/DeviceCommands.hpp"
#include "Devices/DeviceStore.hpp"
#include "Devices/PairCommand.hpp"
#include "Hooks/HookCommands.hpp"
#include "Hooks/HookForwarder.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Push/PushRelayUnregister.hpp"
#include "Rezoze/RezozeHookResume.hpp"
#include "Settings/SettingsCommands.hpp"
#include "Text/SignedDecimal.hpp"
#include "nuvik/WireCoding.hpp"

namespace nuvik::host::NuvikCommandLine {
namespace {

using namespace CommandCase;

ParseError unknownCommand(const std::vector<std::string>& arguments) {
    return {"unknown command " + fmt::format("{}", fmt::join(arguments, " "))};
}

// A decimal port with an optional sign, in 0...65535.
std::optional<int> parsePort(std::string_view text) {
    auto value = parseSignedDecimal(text);
    if (!value || *value < 0 || *value > 65535) return std::nullopt;
    return static_cast<int>(*value);
}

std::expected<Command, ParseError> parseServe(const std::vector<std::string>& arguments) {
    Serve serve;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto& option = arguments[i];
        if (option == "--fixtures") {
            serve.fixtures = true;
        } else if (option == "--push") {
            serve.push = true;
        } else if (option == "--port") {
            std::optional<int> port;
            if (i + 1 < arguments.size()) port = parsePort(arguments[++i]);
            if (!port) return std::unexpected(ParseError{"--port needs a number between 0 and 65535"});
            serve.port = port;
        } else {
            return std::unexpected(ParseError{"unknown option " + option});
        }
    }
    return serve;
}

std::string notAvailable(std::string_view what) {
    return fmt::format("{} is not available in this build yet", what);
}

}  // namespace

std::string versionLine() { return fmt::format("nuvik-host 0.0.1 (protocol v{})", ProtocolVersion::current); }

void printError(std::string_view message) {
    std::string line(message);
    line += '\n';
    PlatformProcess::writeStandardError(line);
}

void print(std::string_view text) {
    std::string line(text);
    line += '\n';
    PlatformProcess::writeStandardOutput(line);
}

std::expected<Command, ParseError> parse(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return Help{};
    if (arguments[0] == "tevra") return Tevra{{arguments.begin() + 1, arguments.end()}};
    auto has = [&](std::string_view word) { return std::find(arguments.begin(), arguments.end(), word) != arguments.end(); };
    if (has("--version")) return Version{};
    if (has("--help") || has("-h")) return Help{};

    const auto& word = arguments[0];
    const auto count = arguments.size();
    if (word == "serve") return parseServe(arguments);
    if (word == "push-test") {
        if (count == 1) return PushTest{};
        if (count == 2 && arguments[1] == "--sandbox") return PushTest{PushEnvironment::sandbox};
        if (count == 2 && arguments[1] == "--production") return PushTest{PushEnvironment::production};
        return std::unexpected(ParseError{"push-test takes --sandbox or --production"});
    }
    if (word == "sim-preview" && count == 3) return SimPreview{arguments[1], arguments[2]};
    if (word == "pair") {
        if (count == 1) return Pair{};
        if (count == 3 && arguments[1] == "--url" && arguments[2].starts_with("https://")) return Pair{arguments[2]};
    }
    if (word == "serve-route" && count == 2 && (arguments[1] == "publish" || arguments[1] == "remove"))
        return ServeRoute{arguments[1]};
    if (word == "devices") {
        if (count == 2 && arguments[1] == "list") return DevicesList{};
        if (count == 3 && arguments[1] == "revoke") return DevicesRevoke{arguments[2]};
    }
    if (word == "local-models" && count == 1) return LocalModels{};
    if (word == "keep-awake" && count == 2) {
        const auto& mode = arguments[1];
        if (mode == "status") return KeepAwake{};
        if (auto parsed = fromRawValue<KeepAwakeMode>(mode)) return KeepAwake{*parsed};
    }
    if (word == "hooks" && count == 2 &&
        (arguments[1] == "status" || arguments[1] == "install" || arguments[1] == "uninstall"))
        return Hooks{arguments[1]};
    if (word == "hook" && count >= 2 && (arguments[1] == "claude" || arguments[1] == "codex"))
        return Hook{arguments[1], {arguments.begin() + 2, arguments.end()}};
    if (word == "integrations" && count == 3 && arguments[1] == "velmor") {
        const auto& action = arguments[2];
        if (action == "enable") return Velmor{VelmorAction::enable};
        if (action == "disable") return Velmor{VelmorAction::disable};
        if (action == "status") return Velmor{VelmorAction::status};
        return std::unexpected(ParseError{"use: nuvik-host integrations velmor enable|disable|status"});
    }
    if (word == "automations") return parseAutomations(arguments);
    return std::unexpected(unknownCommand(arguments));
}

std::expected<int, CommandError> execute(const Command& command) {
    return std::visit(
        [](const auto& c) -> std::expected<int, CommandError> {
            using C = std::decay_t<decltype(c)>;
            auto missing = [](std::string_view what) -> std::expected<int, CommandError> {
                return std::unexpected(CommandError{RunError{notAvailable(what)}});
            };
            if constexpr (std::is_same_v<C, Version>) {
                print(versionLine());
                return 0;
            } else if constexpr (std::is_same_v<C, Help>) {
                print(usage);
                return 0;
            } else if constexpr (std::is_same_v<C, Serve>) {
                auto served = serve(c);
                if (!served) return std::unexpected(CommandError{RunError{served.error()}});
                return 0;
            } else if constexpr (std::is_same_v<C, PushTest>) {
                return missing("push-test");
            } else if constexpr (std::is_same_v<C, SimPreview>) {
                return missing("sim-preview");
            } else if constexpr (std::is_same_v<C, Pair>) {
                auto config = HostConfig::load(PlatformProcess::environment(), LocalHostNames::system());
                if (!config) return std::unexpected(CommandError{RunError{config.error().message}});
                PairCommand::Context context;
                context.dataDirectory = config->dataDirectory;
                context.configuredPort = config->port;
                context.executable = PlatformProcess::currentExecutablePath();
                // No tailnet lookup in this build: no route is known, so the
                // local address and the publishing hint are shown.
                context.outputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
                context.print = [](std::string_view line) { print(line); };
                context.printError = [](std::string_view line) { printError(line); };
                context.write = [](std::string_view text) { PlatformProcess::writeStandardOutput(text); };
                auto status = PairCommand::run(c.url, context);
                if (!status) return std::unexpected(CommandError{RunError{status.error()}});
                return *status;
            } else if constexpr (std::is_same_v<C, ServeRoute>) {
                return missing("serve-route");
            } else if constexpr (std::is_same_v<C, KeepAwake>) {
                auto status = SettingsCommands::runKeepAwake(c.mode, PlatformProcess::environment(),
                                                             [](std::string_view line) { print(line); });
                if (!status) return std::unexpected(CommandError{RunError{status.error()}});
                return *status;
            } else if constexpr (std::is_same_v<C, Automations>) {
                auto status = runAutomations(
                    c.action, PlatformProcess::environment(),
                    {[](std::string_view bytes) { PlatformProcess::writeStandardOutput(bytes); },
                     [](std::string_view message) { printError(message); }});
                if (!status) return std::unexpected(CommandError{RunError{status.error()}});
                return *status;
            } else if constexpr (std::is_same_v<C, DevicesRevoke>) {
                auto config = HostConfig::load(PlatformProcess::environment(), LocalHostNames::system());
                if (!config) return std::unexpected(CommandError{RunError{config.error().message}});
                DeviceStore store(config->dataDirectory);
                auto withdraw = [&config](const std::optional<PushRelayRegistration>& registration) {
                    return Push::unregisterAtRelay(registration, *config);
                };
                auto status = DeviceCommands::revoke(store, c.id, withdraw,
                                                     {[](std::string_view l) { print(l); },
                                                      [](std::string_view l) { printError(l); }});
                if (!status) return std::unexpected(CommandError{RunError{status.error()}});
                return *status;
            } else if constexpr (std::is_same_v<C, Hooks>) {
                auto status = HookCommands::run(c.action, PlatformProcess::environment(),
                                                [](std::string_view line) { print(line); });
                if (!status) return std::unexpected(CommandError{RunError{status.error()}});
                return *status;
            } else if constexpr (std::is_same_v<C, Hook>) {
                HookForwarder::Effects effects;
                effects.capture = RezozeHookResume::capture;
                HookForwarder::run(c.agent, c.arguments, PlatformProcess::environment(), 0, 1, effects);
                return 0;
            } else if constexpr (std::is_same_v<C, Tevra>) {
                return missing("tevra");
            } else if constexpr (std::is_same_v<C, Velmor>) {
                auto status = SettingsCommands::runVelmor(c.action, PlatformProcess::environment(),
                                                          [](std::string_view line) { print(line); });
                if (!status) return std::unexpected(CommandError{RunError{status.error()}});
                return *status;
            } else if constexpr (std::is_same_v<C, LocalModels>) {
                return missing("local-models");
            } else {
                static_assert(std::is_same_v<C, DevicesList>);
                auto config = HostConfig::load(PlatformProcess::environment(), LocalHostNames::system());
                if (!config) return std::unexpected(CommandError{RunError{config.error().message}});
                DeviceStore store(config->dataDirectory);
                auto lines = DeviceCommands::listLines(store);
                if (!lines) return std::unexpected(CommandError{RunError{lines.error()}});
                for (const auto& line : *lines) print(line);
                return 0;
            }
        },
        command);
}

int run(const std::vector<std::string>& arguments) {
    auto report = [](const CommandError& error) {
        if (auto* parseError = std::get_if<ParseError>(&error)) {
            printError(fmt::format("nuvik-host: {}\n\n{}", parseError->message, usage));
            return exitUsage;
        }
        printError("nuvik-host: " + std::get<RunError>(error).message);
        return 1;
    };
    auto command = parse(arguments);
    if (!command) return report(command.error());
    auto status = execute(*command);
    if (!status) return report(status.error());
    return *status;
}

}  // namespace nuvik::host::NuvikCommandLine
