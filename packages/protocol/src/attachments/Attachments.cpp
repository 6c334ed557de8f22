#include "nuvik/attachments/Attachments.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM_OR_UNKNOWN(FileKind)
NUVIK_WIRE_RECORD(AttachmentChunk)
NUVIK_WIRE_RECORD(StoredAttachment)
NUVIK_WIRE_RECORD(FileReadRequest)
NUVIK_WIRE_RECORD(FileContent)
NUVIK_WIRE_RECORD(RepositoryAttachmentTarget)

}  // namespace nuvik
