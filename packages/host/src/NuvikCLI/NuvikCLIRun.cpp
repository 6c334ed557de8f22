#include "NuvikCLI/NuvikCLIRun.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "Config/HostConfig.hpp"
#include "Hooks/HookSocket.hpp"
#include "LocalCommand/CLIEvent.hpp"
#include "LocalCommand/LocalCommandText.hpp"
#include "LocalCommand/LocalTargets.hpp"
#include "NuvikCLI/NuvikCLIParser.hpp"
#include "Platform/PlatformProcess.hpp"
#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/start/StartSessionResult.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::NuvikCLI {
namespace {

ExecuteError fromClient(const ClientError& error) {
    if (const auto* failure = std::get_if<LocalCommand::Failure>(&error)) return *failure;
    return NotAnswering{};
}

void printError(std::string_view text) { PlatformProcess::writeStandardError("nuvik: " + std::string(text) + "\n"); }

std::expected<std::vector<LocalCommand::SessionRow>, ExecuteError> sessionRows(const Client& client) {
    // The route takes no input: an empty object.
    auto body = client.postJSON("/cli/sessions", "{}");
    if (!body) return std::unexpected(fromClient(body.error()));
    std::vector<LocalCommand::SessionRow> rows;
    auto decoded = detail::decodeErased(*body, [&](const Json& in, CodingPath& path) { coding::decodeValue(in, rows, path); });
    if (!decoded) return std::unexpected(NotAnswering{});
    return rows;
}

// SIGINT ends `events` quietly: while it runs the signal is ignored and
// observed through a descriptor instead, and both are put back afterwards.
class InterruptWatch {
public:
    InterruptWatch() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &previous_);
        sigset_t set;
        ::sigemptyset(&set);
        ::sigaddset(&set, SIGINT);
        // Blocked signals are queued even while ignored, so the descriptor sees them.
        ::pthread_sigmask(SIG_BLOCK, &set, &previousMask_);
        descriptor_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    ~InterruptWatch() {
        if (descriptor_ >= 0) ::close(descriptor_);
        // Unblocked while still ignored, a pending interrupt is dropped here.
        ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
        ::sigaction(SIGINT, &previous_, nullptr);
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool interrupted() {
        if (seen_ || descriptor_ < 0) return seen_;
        signalfd_siginfo info{};
        if (::read(descriptor_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) seen_ = true;
        return seen_;
    }

private:
    struct sigaction previous_ {};
    sigset_t previousMask_{};
    int descriptor_ = -1;
    bool seen_ = false;
};

bool isLineBreak(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r') {
        length = 1;
        return true;
    }
    const auto rest = text.substr(at);
    for (const std::string_view mark : {"\u0085", "\u2028", "\u2029"})
        if (rest.starts_with(mark)) {
            length = mark.size();
            return true;
        }
    return false;
}

}  // namespace

void printLine(const std::string& text) {
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string oneLineTitle(std::string_view title) {
    const std::string plain = LocalCommand::plain(title);
    std::string joined;
    std::string piece;
    auto finish = [&] {
        if (piece.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += piece;
        piece.clear();
    };
    for (std::size_t i = 0; i < plain.size();) {
        std::size_t length = 0;
        if (isLineBreak(plain, i, length)) {
            finish();
            i += length;
        } else {
            piece += plain[i++];
        }
    }
    finish();
    return text::prefixGraphemes(joined, maxTitleCharacters);
}

std::string table(const std::vector<LocalCommand::SessionRow>& rows) {
    std::string text = "SESSION\tSTATE\tAGENT\tTITLE\tFOLDER";
    for (const auto& row : rows)
        text += "\n" + row.id + "\t" + row.state + "\t" + row.agent + "\t" + oneLineTitle(row.title) + "\t" +
                row.cwd.value_or("-");
    return text;
}

std::string formatEventLine(const std::string& line) {
    auto event = WireCoding::decoder().decode<LocalCommand::CLIEvent>(line);
    if (!event) return line;
    return std::to_string(event->seq) + "\t" + std::string(rawValue(event->type)) + "\t" + event->sessionId + "\t" +
           event->state.value_or("-");
}

std::expected<int, ExecuteError> runEvents(bool json, std::optional<std::int64_t> limit, const Client& client,
                                           const Output& output) {
    InterruptWatch watch;
    std::optional<std::uint64_t> count;
    if (limit) count = static_cast<std::uint64_t>(*limit);
    auto streamed = client.streamEvents(
        count, true, [&watch] { return watch.interrupted(); },
        [&](const std::string& line) { output(json ? line : formatEventLine(line)); });
    if (!streamed) return std::unexpected(fromClient(streamed.error()));
    return 0;
}

int replaceProcess(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    ::execv(argv.front(), argv.data());
    printError("could not run " + arguments.front() + ".");
    return 1;
}

std::expected<int, ExecuteError> runAttach(const std::string& sessionId, const Client& client) {
    auto rows = sessionRows(client);
    if (!rows) return std::unexpected(rows.error());
    const auto row = std::ranges::find(*rows, sessionId, &LocalCommand::SessionRow::id);
    if (row == rows->end())
        return std::unexpected(LocalCommand::Failure{"No session " + sessionId + ". Run nuvik ls to see them."});
    if (!row->attach || row->attach->empty())
        return std::unexpected(LocalCommand::Failure{"A " + row->source + " session cannot be attached from here. Open it in " +
                                                     row->source + "."});
    return replaceProcess(*row->attach);
}

std::expected<int, ExecuteError> execute(const Command& command, const Client& client, const Output& output) {
    return std::visit(
        [&](const auto& c) -> std::expected<int, ExecuteError> {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, ListCommand>) {
                auto rows = sessionRows(client);
                if (!rows) return std::unexpected(rows.error());
                if (!c.json) {
                    output(table(*rows));
                    return 0;
                }
                auto encoded = detail::encodeErased(
                    [&](Json& out, CodingPath& path) { coding::encodeValue(out, *rows, path); }, false);
                output(encoded && text::isValidUTF8(*encoded) ? *encoded : "[]");
                return 0;
            } else if constexpr (std::is_same_v<C, EventsCommand>) {
                return runEvents(c.json, c.limit, client, output);
            } else if constexpr (std::is_same_v<C, TargetsCommand>) {
                auto targets = client.post<LocalCommand::Targets>("/cli/targets", LocalCommand::TargetsRequest{c.folder});
                if (!targets) return std::unexpected(fromClient(targets.error()));
                output("TARGET\tSOURCE\tTITLE");
                for (const auto& target : targets->targets)
                    output(target.id + "\t" + target.sourceId + "\t" + oneLineTitle(target.title));
                return 0;
            } else if constexpr (std::is_same_v<C, StartCommand>) {
                auto result = client.post<StartSessionResult>("/cli/start", c.request);
                if (!result) return std::unexpected(fromClient(result.error()));
                if (result->error) return std::unexpected(LocalCommand::Failure{result->error->message});
                output("Started " + result->sessionId.value_or("a new session") + " in " +
                       result->cwd.value_or(c.request.path));
                return 0;
            } else if constexpr (std::is_same_v<C, AttachCommand>) {
                return runAttach(c.sessionId, client);
            } else {
                auto ran = SSHTunnelRunner::run(c, [&](std::string_view line) { output(std::string(line)); });
                if (!ran) return std::unexpected(ExecuteError(ran.error()));
                return *ran;
            }
        },
        command);
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        printLine(usage);
        return 64;
    }
    if (std::ranges::any_of(arguments, [](const std::string& a) { return a == "--help" || a == "-h"; })) {
        printLine(usage);
        return 0;
    }
    auto command = parse(arguments, readBrief);
    if (!command) {
        if (const auto* error = std::get_if<ParseError>(&command.error())) {
            PlatformProcess::writeStandardError("nuvik: " + error->message + "\n\n" + usage + "\n");
            return 64;
        }
        printError(std::get<ReadError>(command.error()).message);
        return 1;
    }

    std::optional<Client> client;
    if (!std::holds_alternative<SSHTunnelCommand>(*command)) {
        auto directory = HostConfig::defaultDataDirectory(PlatformProcess::environment(),
                                                          PlatformProcess::currentExecutablePath());
        if (!directory) {
            printError(notAnswering);
            return 69;
        }
        client.emplace(HookSocket::address(*directory), clientTimeoutSeconds);
    }
    auto status = execute(*command, client ? *client : Client({}, clientTimeoutSeconds));
    if (status) return *status;
    return std::visit(
        [](const auto& e) -> int {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, LocalCommand::Failure>) {
                printError(e.message);
                return 1;
            } else if constexpr (std::is_same_v<E, SSHTunnelFailure>) {
                printError(e.message());
                return 1;
            } else {
                printError(notAnswering);
                return 69;
            }
        },
        status.error());
}

}  // namespace nuvik::host::NuvikCLI
