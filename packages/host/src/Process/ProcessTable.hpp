#pragma once
// A snapshot of every process: parent and command line, read from the
// listing of `ps -axo pid=,ppid=,command=`.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::host {

struct ProcessTable {
    struct Entry {
        std::int32_t pid = 0;
        std::int32_t ppid = 0;
        // Program and arguments as listed, cut to the table's command length.
        std::string command;
        bool operator==(const Entry&) const = default;
    };

    // False when the listing is not known to be whole: an absent process
    // then proves nothing.
    bool isComplete = true;
    std::map<std::int32_t, Entry> entries;

    ProcessTable() = default;
    // Lines that do not parse are skipped; a later line for a pid wins.
    // Commands keep at most `maxCommandLength` characters (grapheme clusters).
    ProcessTable(std::string_view psOutput, std::size_t maxCommandLength, bool isComplete);

    // Direct children, lowest pid first.
    std::vector<Entry> children(std::int32_t pid) const;
    // Everything below `pid`, level by level. Each process is listed once,
    // even when the listing has a cycle (pid 0 names itself as its parent).
    std::vector<Entry> descendants(std::int32_t pid) const;

    bool operator==(const ProcessTable&) const = default;
};

}  // namespace nuvik::host
