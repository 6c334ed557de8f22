#pragma once
// Process facts the terminals do not report: the whole process tree, working
// directories and start times. Every answer says whether it is complete, so a
// missing entry of a failed or cut listing is not taken for a process that
// has no such fact.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Process/ProcessTable.hpp"
#include "nuvik/WireCoding.hpp"

namespace nuvik::host {

class CommandRunner;
class DiscoveryCoverage;

// How a local date-time becomes an instant: the host's rules (daylight saving
// included) or a fixed offset from UTC.
struct TimeZone {
    std::optional<std::chrono::seconds> fixedOffset;

    static TimeZone current() { return {}; }
    static TimeZone offset(std::chrono::seconds fromUTC) { return TimeZone{fromUTC}; }
    static TimeZone utc() { return offset(std::chrono::seconds(0)); }
};

template <class Value>
struct ProcessFacts {
    std::map<std::int32_t, Value> values;
    // With true, an absent id has no such fact (it exited or is not visible
    // to this user); with false, an absent id means nothing.
    bool isComplete = true;
    bool operator==(const ProcessFacts&) const = default;
};

class ProcessInspector {
public:
    // Where working directories come from: the kernel's /proc (no child
    // process), or a run of lsof where /proc is not there.
    enum class CwdSource { proc, lsof };

    struct Tools {
        std::string ps = "/bin/ps";
        std::string lsof = "/usr/bin/lsof";
        CwdSource cwdSource = CwdSource::proc;

        // The tools of this machine.
        static Tools system();
    };

    explicit ProcessInspector(std::shared_ptr<CommandRunner> runner, Tools tools = Tools::system());

    // The operations never fail and may run at the same time. A failed, cut
    // or unsuccessful listing marks `coverage` (when given) incomplete.
    boost::asio::awaitable<ProcessTable> snapshot(DiscoveryCoverage* coverage = nullptr) const;
    boost::asio::awaitable<ProcessFacts<std::string>> cwdsWithStatus(std::vector<std::int32_t> pids,
                                                                     DiscoveryCoverage* coverage = nullptr) const;
    boost::asio::awaitable<std::map<std::int32_t, std::string>> cwds(std::vector<std::int32_t> pids,
                                                                     DiscoveryCoverage* coverage = nullptr) const;
    boost::asio::awaitable<ProcessFacts<Date>> startTimesWithStatus(std::vector<std::int32_t> pids,
                                                                    DiscoveryCoverage* coverage = nullptr) const;
    boost::asio::awaitable<std::map<std::int32_t, Date>> startTimes(std::vector<std::int32_t> pids,
                                                                    DiscoveryCoverage* coverage = nullptr) const;

    // Undoes lsof's \xHH and \\ escapes; a result that is not UTF-8 gives
    // the name as written.
    static std::string decodeLsofName(std::string_view name);
    // `lsof -Fpn` field output: the first name of each process.
    static std::map<std::int32_t, std::string> parseLsof(std::string_view text);
    // `ps -o pid=,lstart=` output in the C locale, e.g. "501 Mon Jan 5 09:03:07 2026".
    static std::map<std::int32_t, Date> parseStartTimes(std::string_view text, TimeZone timeZone);

    static constexpr std::size_t psOutputCap = 4'194'304;
    static constexpr std::size_t lsofOutputCap = 1'048'576;
    static constexpr std::size_t maxCommandLength = 4'096;

private:
    ProcessFacts<std::string> procCwds(const std::vector<std::int32_t>& pids, DiscoveryCoverage* coverage) const;

    std::shared_ptr<CommandRunner> runner_;
    Tools tools_;
};

}  // namespace nuvik::host
