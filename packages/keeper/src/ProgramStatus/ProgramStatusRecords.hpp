#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::keeper::program_status {

enum class State : std::uint8_t { idle = 0, working = 1, done = 2, blocked = 3, error = 4 };
enum class Kind : std::uint8_t { permission = 0, question = 1, auth = 2 };
enum class Agent : std::uint8_t { none = 0, claude = 1, codex = 2 };

std::string_view name(State state);
std::string_view name(Kind kind);

struct Record {
    std::string id;
    State state = State::idle;
    std::optional<Kind> kind;
    std::string progress;
    std::string app;
    std::string title;
    std::string message;
    int overflowSlot = -1;  // shared long-message slot, -1 when inline

    bool operator==(const Record&) const = default;
};

// What one status report did to the records.
struct ReportOutcome {
    bool accepted = false;      // passed every check (the agent announcement is reset)
    bool changed = false;       // records were added, changed or removed
    bool announcement = false;  // an anonymous idle report that is the only record
    Agent agent = Agent::none;  // the agent named by an announcement
};

// The program-status records of one session: at most 256, kept in order of
// last update, the most important one giving the session's status row.
class Records {
public:
    static constexpr std::size_t capacity = 256;
    static constexpr std::size_t overflowSlotCount = 64;
    static constexpr std::size_t inlineMessageBytes = 512;
    static constexpr std::size_t idBytes = 128;
    static constexpr std::size_t appBytes = 32;
    static constexpr std::size_t titleBytes = 192;
    static constexpr std::size_t messageBytes = 2048;
    static constexpr std::size_t statusRowCapacity = 2400;
    static constexpr std::size_t describeRowCapacity = 2529;

    Records();

    // Applies the payload of an OSC 7501 report (the text after "7501;").
    ReportOutcome apply(std::string_view payload);

    // Removes working and blocked records; true when any was removed.
    bool removeTransient();
    // Removes every record; true when any existed.
    bool removeAll();

    std::size_t size() const { return order_.size(); }
    // Position 0 is the least recently updated record.
    const Record& inOrder(std::size_t position) const { return slots_[order_[position]]; }
    const Record* mostImportant() const;
    std::size_t overflowSlotsInUse() const;

    // The app shown for a record: its own, else its nearest ancestor's, else
    // that of the record with the empty id.
    std::string_view appFor(const Record& record) const;

    // One row: [id TAB] state TAB kind TAB progress TAB app TAB title TAB message LF.
    std::string row(const Record& record, bool withId) const;
    // The row of the most important record without its id, or "none\n".
    std::string statusRow() const;
    // The row at `position` of the order with its id, or "none\n".
    std::string describe(std::size_t position) const;

private:
    const Record* find(std::string_view id) const;
    void removeAt(std::size_t position);
    void storeMessage(Record& record, std::string message);

    std::vector<Record> slots_;
    std::vector<std::size_t> freeSlots_;
    std::vector<std::size_t> order_;
    std::uint64_t overflowMask_ = 0;
};

}  // namespace nuvik::keeper::program_status
