#include "Process/ProcStat.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "Platform/FileDescriptor.hpp"

namespace nuvik::host {

namespace {

template <class Integer>
bool parseNumber(std::string_view text, Integer& value) {
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && ptr == end && !text.empty();
}

}  // namespace

std::optional<ProcStat> ProcStat::parse(std::string_view text) {
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    std::string_view pidText = text.substr(0, open);
    while (pidText.ends_with(' ')) pidText.remove_suffix(1);

    ProcStat stat;
    if (!parseNumber(pidText, stat.pid)) return std::nullopt;

    // Fields after the name: state is field 3, start time field 22.
    std::string_view rest = text.substr(close + 1);
    int field = 3;
    bool haveStart = false;
    while (!rest.empty() && !haveStart) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n')) rest.remove_prefix(1);
        if (rest.empty()) break;
        std::size_t end = rest.find_first_of(" \n");
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        bool ok = true;
        switch (field) {
            case 3:
                if (word.size() != 1) return std::nullopt;
                stat.state = word.front();
                break;
            case 4: ok = parseNumber(word, stat.ppid); break;
            case 5: ok = parseNumber(word, stat.pgrp); break;
            case 6: ok = parseNumber(word, stat.session); break;
            case 7: ok = parseNumber(word, stat.ttyNr); break;
            case 8: ok = parseNumber(word, stat.tpgid); break;
            case 22:
                ok = parseNumber(word, stat.startTicks);
                haveStart = ok;
                break;
            default: break;
        }
        if (!ok) return std::nullopt;
        ++field;
    }
    if (!haveStart) return std::nullopt;
    return stat;
}

std::optional<ProcStat> ProcStat::read(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    // One read gives the whole record; it is far below this size.
    char buffer[4096];
    ssize_t count = 0;
    do {
        count = ::read(fd.get(), buffer, sizeof buffer);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return std::nullopt;
    auto stat = parse(std::string_view(buffer, static_cast<std::size_t>(count)));
    if (!stat || stat->pid != pid) return std::nullopt;
    return stat;
}

}  // namespace nuvik::host
