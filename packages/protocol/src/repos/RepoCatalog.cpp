#include "nuvik/repos/RepoCatalog.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM_OR_UNKNOWN(RepoEntry::Kind)
NUVIK_WIRE_RECORD(WorktreeEntry)
NUVIK_WIRE_RECORD(RepoLogoInfo)
NUVIK_WIRE_RECORD(RepoEntry)
NUVIK_WIRE_RECORD(RepoCatalog)
NUVIK_WIRE_RECORD(RepoLogo)

}  // namespace nuvik
