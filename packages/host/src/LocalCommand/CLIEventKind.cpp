#include "LocalCommand/CLIEventKind.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host::LocalCommand {
namespace {

coding::RawTable<CLIEventKind> kindTable() {
    return {{CLIEventKind::sessionAdded, "session_added"},
            {CLIEventKind::sessionUpdated, "session_updated"},
            {CLIEventKind::stateChanged, "state_changed"},
            {CLIEventKind::sessionRemoved, "session_removed"}};
}

}  // namespace

NUVIK_WIRE_RAW_ENUM_TABLE(CLIEventKind, kindTable())

}  // namespace nuvik::host::LocalCommand
