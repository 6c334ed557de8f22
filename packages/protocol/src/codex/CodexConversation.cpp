#include "nuvik/codex/CodexConversation.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(CodexConversationRead)
NUVIK_WIRE_RECORD(CodexConversationChoice)
NUVIK_WIRE_RECORD(CodexConversationPage)

}  // namespace nuvik
