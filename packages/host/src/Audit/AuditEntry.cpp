#include "Audit/AuditEntry.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host {
NUVIK_WIRE_RAW_ENUM(AuditKind)
NUVIK_WIRE_RECORD(AuditEntry)
}  // namespace nuvik::host
