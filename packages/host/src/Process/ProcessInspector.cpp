#include "Process/ProcessInspector.hpp"

#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <utility>

#include "Discovery/DiscoveryCoverage.hpp"
#include "Process/CappedBuffer.hpp"
#include "Process/CommandRunner.hpp"

namespace nuvik::host {

namespace {

constexpr auto commandTimeout = std::chrono::seconds(5);

std::optional<std::int32_t> parseDecimal(std::string_view text) {
    std::int32_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) visit(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string idList(const std::vector<std::int32_t>& pids) {
    std::string list;
    for (const auto pid : pids) {
        if (!list.empty()) list += ',';
        list += std::to_string(pid);
    }
    return list;
}

// The run's result, or nothing when it could not run or timed out.
boost::asio::awaitable<std::optional<CommandResult>> runListing(CommandRunner& runner, CommandRequest request) {
    auto run = runner.run(std::move(request));
    auto outcome = co_await std::move(run);
    if (!outcome) co_return std::nullopt;
    co_return std::move(*outcome);
}

// The facts of a batch run: complete only for a whole, successful listing. A
// cut listing is dropped: its last entry may be cut in the middle.
template <class Value, class Parse>
ProcessFacts<Value> batchFacts(const std::optional<CommandResult>& result, DiscoveryCoverage* coverage,
                               Parse parse) {
    if (!result || result->truncated) {
        DiscoveryCoverage::incomplete(coverage);
        return ProcessFacts<Value>{{}, false};
    }
    auto values = parse(result->stdoutString());
    const bool complete = result->status == 0;
    if (!complete) DiscoveryCoverage::incomplete(coverage);
    return ProcessFacts<Value>{std::move(values), complete};
}

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

template <std::size_t N>
std::optional<int> indexOf(const std::array<std::string_view, N>& names, std::string_view word) {
    for (std::size_t i = 0; i < N; ++i)
        if (equalsIgnoringCase(names[i], word)) return static_cast<int>(i);
    return std::nullopt;
}

// One or two decimal digits within [low, high].
std::optional<int> smallNumber(std::string_view text, int low, int high) {
    if (text.empty() || text.size() > 2) return std::nullopt;
    const auto value = parseDecimal(text);
    if (!value || *value < low || *value > high) return std::nullopt;
    return *value;
}

// "EEE MMM d HH:mm:ss yyyy" in English, in the given time zone.
std::optional<Date> parseLStart(std::string_view weekday, std::string_view monthName, std::string_view dayText,
                                std::string_view timeText, std::string_view yearText, const TimeZone& zone) {
    static constexpr std::array<std::string_view, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!indexOf(weekdays, weekday)) return std::nullopt;
    const auto month = indexOf(months, monthName);
    const auto day = smallNumber(dayText, 1, 31);
    if (!month || !day) return std::nullopt;
    if (yearText.size() != 4) return std::nullopt;
    const auto year = parseDecimal(yearText);
    if (!year || *year < 0) return std::nullopt;

    const std::size_t colon1 = timeText.find(':');
    const std::size_t colon2 = colon1 == std::string_view::npos ? colon1 : timeText.find(':', colon1 + 1);
    if (colon2 == std::string_view::npos) return std::nullopt;
    const auto hour = smallNumber(timeText.substr(0, colon1), 0, 23);
    const auto minute = smallNumber(timeText.substr(colon1 + 1, colon2 - colon1 - 1), 0, 59);
    const auto second = smallNumber(timeText.substr(colon2 + 1), 0, 59);
    if (!hour || !minute || !second) return std::nullopt;

    using namespace std::chrono;
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month + 1)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok()) return std::nullopt;
    const auto clock = hours(*hour) + minutes(*minute) + seconds(*second);
    if (zone.fixedOffset) {
        const auto instant = sys_days(date) + clock - *zone.fixedOffset;
        return time_point_cast<microseconds>(instant);
    }
    std::tm local{};
    local.tm_year = *year - 1900;
    local.tm_mon = *month;
    local.tm_mday = *day;
    local.tm_hour = *hour;
    local.tm_min = *minute;
    local.tm_sec = *second;
    local.tm_isdst = -1;
    errno = 0;
    const std::time_t instant = std::mktime(&local);
    if (instant == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    return time_point_cast<microseconds>(system_clock::from_time_t(instant));
}

}  // namespace

ProcessInspector::Tools ProcessInspector::Tools::system() {
    Tools tools;
    std::error_code error;
    if (!std::filesystem::exists("/proc/self/cwd", error)) tools.cwdSource = CwdSource::lsof;
    if (::access(tools.lsof.c_str(), X_OK) != 0 && ::access("/usr/sbin/lsof", X_OK) == 0)
        tools.lsof = "/usr/sbin/lsof";
    return tools;
}

ProcessInspector::ProcessInspector(std::shared_ptr<CommandRunner> runner, Tools tools)
    : runner_(std::move(runner)), tools_(std::move(tools)) {}

boost::asio::awaitable<ProcessTable> ProcessInspector::snapshot(DiscoveryCoverage* coverage) const {
    CommandRequest request(tools_.ps, {"-axo", "pid=,ppid=,command="}, std::nullopt, commandTimeout, psOutputCap);
    auto run = runListing(*runner_, std::move(request));
    const auto result = co_await std::move(run);
    if (!result) {
        DiscoveryCoverage::incomplete(coverage);
        co_return ProcessTable("", maxCommandLength, false);
    }
    const bool complete = result->status == 0 && !result->truncated;
    if (!complete) DiscoveryCoverage::incomplete(coverage);
    co_return ProcessTable(result->stdoutString(), maxCommandLength, complete);
}

boost::asio::awaitable<ProcessFacts<std::string>> ProcessInspector::cwdsWithStatus(std::vector<std::int32_t> pids,
                                                                                   DiscoveryCoverage* coverage) const {
    if (pids.empty()) co_return ProcessFacts<std::string>{};
    if (tools_.cwdSource == CwdSource::proc) co_return procCwds(pids, coverage);
    CommandRequest request(tools_.lsof, {"-a", "-d", "cwd", "-p", idList(pids), "-Fpn"}, std::nullopt,
                           commandTimeout, lsofOutputCap);
    auto run = runListing(*runner_, std::move(request));
    const auto result = co_await std::move(run);
    co_return batchFacts<std::string>(result, coverage, [](std::string_view text) { return parseLsof(text); });
}

boost::asio::awaitable<std::map<std::int32_t, std::string>> ProcessInspector::cwds(std::vector<std::int32_t> pids,
                                                                                   DiscoveryCoverage* coverage) const {
    auto lookup = cwdsWithStatus(std::move(pids), coverage);
    auto facts = co_await std::move(lookup);
    co_return std::move(facts.values);
}

boost::asio::awaitable<ProcessFacts<Date>> ProcessInspector::startTimesWithStatus(std::vector<std::int32_t> pids,
                                                                                  DiscoveryCoverage* coverage) const {
    if (pids.empty()) co_return ProcessFacts<Date>{};
    const TimeZone zone = TimeZone::current();
    CommandRequest request(tools_.ps, {"-o", "pid=,lstart=", "-p", idList(pids)}, std::nullopt, commandTimeout,
                           psOutputCap, {{"LC_ALL", "C"}});
    auto run = runListing(*runner_, std::move(request));
    const auto result = co_await std::move(run);
    co_return batchFacts<Date>(result, coverage,
                               [zone](std::string_view text) { return parseStartTimes(text, zone); });
}

boost::asio::awaitable<std::map<std::int32_t, Date>> ProcessInspector::startTimes(std::vector<std::int32_t> pids,
                                                                                  DiscoveryCoverage* coverage) const {
    auto lookup = startTimesWithStatus(std::move(pids), coverage);
    auto facts = co_await std::move(lookup);
    co_return std::move(facts.values);
}

ProcessFacts<std::string> ProcessInspector::procCwds(const std::vector<std::int32_t>& pids,
                                                     DiscoveryCoverage* coverage) const {
    ProcessFacts<std::string> facts;
    for (const auto pid : pids) {
        if (pid <= 0 || facts.values.contains(pid)) continue;
        const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        if (length >= 0 && static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            facts.values.emplace(pid, lossyUTF8(target));
            continue;
        }
        // Gone, or another user's process: it has no directory we can know,
        // which a complete answer may say by leaving it out.
        if (length < 0 && (errno == ENOENT || errno == ESRCH || errno == EACCES || errno == EPERM)) continue;
        facts.isComplete = false;
    }
    if (!facts.isComplete) DiscoveryCoverage::incomplete(coverage);
    return facts;
}

std::string ProcessInspector::decodeLsofName(std::string_view name) {
    if (name.find('\\') == std::string_view::npos) return std::string(name);
    std::string bytes;
    bytes.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const char c = name[i];
        if (c != '\\') {
            bytes += c;
            ++i;
            continue;
        }
        if (i + 3 < name.size() && name[i + 1] == 'x' && isHexDigit(name[i + 2]) && isHexDigit(name[i + 3])) {
            bytes += static_cast<char>(hexValue(name[i + 2]) * 16 + hexValue(name[i + 3]));
            i += 4;
        } else if (i + 1 < name.size() && name[i + 1] == '\\') {
            bytes += '\\';
            i += 2;
        } else {
            bytes += '\\';
            ++i;
        }
    }
    // A decoded byte sequence that is not text: keep the escaped form.
    if (lossyUTF8(bytes) != bytes) return std::string(name);
    return bytes;
}

std::map<std::int32_t, std::string> ProcessInspector::parseLsof(std::string_view text) {
    std::map<std::int32_t, std::string> directories;
    std::optional<std::int32_t> current;
    forEachLine(text, [&](std::string_view line) {
        if (line.front() == 'p') {
            current = parseDecimal(line.substr(1));
        } else if (line.front() == 'n' && current && !directories.contains(*current)) {
            directories.emplace(*current, decodeLsofName(line.substr(1)));
        }
    });
    return directories;
}

std::map<std::int32_t, Date> ProcessInspector::parseStartTimes(std::string_view text, TimeZone timeZone) {
    std::map<std::int32_t, Date> starts;
    forEachLine(text, [&](std::string_view line) {
        std::vector<std::string_view> words;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ') ++i;
            const std::size_t start = i;
            while (i < line.size() && line[i] != ' ') ++i;
            if (i > start) words.push_back(line.substr(start, i - start));
        }
        if (words.size() < 6) return;
        const auto pid = parseDecimal(words[0]);
        if (!pid) return;
        const auto date = parseLStart(words[1], words[2], words[3], words[4], words[5], timeZone);
        if (!date) return;
        starts.insert_or_assign(*pid, *date);
    });
    return starts;
}

}  // namespace nuvik::host
