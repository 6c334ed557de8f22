#include "NuvikCLI/NuvikCLIParser.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "ParentLinks/ParentSessionID.hpp"
#include "SSHTunnel/SSHTunnelRunner.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::NuvikCLI {
namespace {

std::unexpected<ParseFailure> refuse(std::string message) {
    return std::unexpected(ParseFailure(ParseError{std::move(message)}));
}

// An optional sign, then decimal digits, within a signed 64-bit integer.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || (text.front() == '-' && text.size() == 1)) return std::nullopt;
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::string lowerUUID() {
    std::string text = UUID::random().uuidString();
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::expected<Command, ParseFailure> parseEvents(const std::vector<std::string>& rest) {
    EventsCommand events;
    bool limited = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& argument = rest[i];
        if (argument == "--json") {
            if (events.json) return refuse("give --json once");
            events.json = true;
        } else if (argument == "--once") {
            if (limited) return refuse("use either --once or --limit");
            limited = true;
            events.limit = 1;
        } else if (argument == "--limit") {
            if (limited) return refuse("use either --once or --limit");
            limited = true;
            if (i + 1 >= rest.size()) return refuse("--limit needs a positive integer");
            const auto value = decimal(rest[++i]);
            if (!value || *value <= 0) return refuse("--limit needs a positive integer");
            events.limit = *value;
        } else {
            return refuse("unknown option " + argument);
        }
    }
    return events;
}

std::expected<Command, ParseFailure> parseStart(const std::vector<std::string>& rest, const BriefReader& readBrief) {
    if (rest.empty() || rest.front().starts_with('-')) return refuse("start needs a folder");
    StartFlags flags;
    for (std::size_t i = 1; i < rest.size(); i += 2) {
        if (i + 1 >= rest.size()) return refuse(rest[i] + " needs a value");
        auto applied = flags.set(rest[i], rest[i + 1], readBrief);
        if (!applied) return std::unexpected(applied.error());
    }
    if (!flags.agent) return refuse("start needs --agent claude, codex or opencode");
    LocalCommand::CLIStartRequest request;
    request.requestId = "cli-" + lowerUUID();
    request.path = folder(rest.front());
    request.newBranch = flags.branch;
    request.agent = *flags.agent;
    request.brief = flags.brief.value_or("");
    request.target = flags.target;
    request.parentSessionId = flags.parent;
    return StartCommand{std::move(request)};
}

}  // namespace

const std::string usage =
    "usage: nuvik ls [--json]\n"
    "       nuvik events [--json] [--once | --limit <N>]\n"
    "       nuvik targets <folder>\n"
    "       nuvik start <folder> --agent claude|codex|opencode [--branch <new-branch>]\n"
    "                   [--parent <session-id>] [--brief <text> | --brief-file <path or ->] [--target <id>]\n"
    "       nuvik attach <session>\n"
    "       nuvik ssh-tunnel <user@host> [--local-port N] [--remote-port N]\n"
    "                        [--bind 127.0.0.1] [--ssh-port N] [--identity PATH] [--print]\n"
    "The folder is a repository, worktree or folder in the host's catalog. --branch makes a new worktree from a\n"
    "repository's root. --parent links the new session under a live local session without writing to that parent.\n"
    "The brief is the new session's first prompt. Starts are audited as \"local-cli\".";

std::expected<void, ParseFailure> StartFlags::set(const std::string& option, const std::string& value,
                                                  const BriefReader& readBrief) {
    if (option == "--agent") {
        for (const StartAgent candidate : allStartAgents)
            if (value == rawValue(candidate)) {
                agent = candidate;
                return {};
            }
        return refuse("unknown agent " + value);
    }
    if (option == "--branch") {
        branch = value;
        return {};
    }
    if (option == "--target") {
        target = value;
        return {};
    }
    if (option == "--parent") {
        if (parent) return refuse("give --parent once");
        auto valid = ParentSessionID::validate(value);
        if (!valid) return refuse("--parent must be 1-" + std::to_string(ParentSessionID::maxBytes) +
                                  " printable non-whitespace bytes");
        parent = std::move(*valid);
        return {};
    }
    if (option == "--brief" || option == "--brief-file") {
        if (brief) return refuse("give the brief once");
        if (option == "--brief") {
            brief = value;
            return {};
        }
        auto read = readBrief(value);
        if (!read) return std::unexpected(read.error());
        brief = std::move(*read);
        return {};
    }
    return refuse("unknown option " + option);
}

std::expected<Command, ParseFailure> parse(const std::vector<std::string>& arguments, const BriefReader& readBrief) {
    if (arguments.empty()) return refuse("missing command");
    const std::string& name = arguments.front();
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (name == "ls") {
        if (rest.empty()) return ListCommand{false};
        if (rest.size() == 1 && rest.front() == "--json") return ListCommand{true};
        return refuse("ls takes --json");
    }
    if (name == "events") return parseEvents(rest);
    if (name == "targets") {
        if (rest.size() != 1) return refuse("targets takes one folder");
        return TargetsCommand{folder(rest.front())};
    }
    if (name == "attach") {
        if (rest.size() != 1) return refuse("attach takes one session id");
        return AttachCommand{rest.front()};
    }
    if (name == "start") return parseStart(rest, readBrief);
    if (name == "ssh-tunnel") {
        auto tunnel = SSHTunnelRunner::parse(rest);
        if (!tunnel) return refuse(tunnel.error().message());
        return *tunnel;
    }
    return refuse("unknown command " + name);
}

std::string folder(std::string_view argument) {
    std::filesystem::path path(argument);
    if (!path.is_absolute()) {
        std::error_code error;
        auto current = std::filesystem::current_path(error);
        path = (error ? std::filesystem::path("/") : current) / path;
    }
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::expected<std::string, ParseFailure> checkedBrief(std::string bytes) {
    if (bytes.size() > maxBriefBytes || !text::isValidUTF8(bytes))
        return refuse("the brief must be UTF-8 text of at most 64 KiB");
    return bytes;
}

std::expected<std::string, ParseFailure> readBrief(const std::string& path) {
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!file)
        return std::unexpected(ParseFailure(ReadError{"cannot read the brief file " + path + ": " + std::strerror(errno)}));
    std::string bytes(maxBriefBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const std::size_t got = std::fread(bytes.data() + filled, 1, bytes.size() - filled, file);
        if (got == 0) break;
        filled += got;
    }
    const bool failed = std::ferror(file) != 0;
    const int readError = errno;
    if (file != stdin) std::fclose(file);
    if (failed)
        return std::unexpected(ParseFailure(ReadError{"cannot read the brief file " + path + ": " + std::strerror(readError)}));
    bytes.resize(filled);
    return checkedBrief(std::move(bytes));
}

}  // namespace nuvik::host::NuvikCLI
