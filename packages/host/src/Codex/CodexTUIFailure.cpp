#include "Codex/CodexTUIFailure.hpp"

namespace nuvik::host {

std::string_view message(CodexTUIFailure failure) {
    switch (failure) {
    case CodexTUIFailure::cannotParseResponse:
        return "codex control: an answer could not be parsed";
    case CodexTUIFailure::badServerResponse:
        return "codex control: the server answered out of turn";
    case CodexTUIFailure::transport:
        return "codex control: the socket could not be used";
    }
    return "codex control: failed";
}

}  // namespace nuvik::host
