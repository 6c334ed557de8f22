// Frames whose feature this host does not have yet, in one place: each
// feature's handler replaces its part here once it exists. None of these
// pretends to have done anything.
#include "Connection/ClientConnection.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

WireError ClientConnection::notHandledYet() {
    return WireError(WireErrorCode::notSupported, "This host does not handle that request yet.");
}

void ClientConnection::answerNotHandledYet(const ClientFrame& frame) {
    // A frame without a request id has nobody to answer.
    if (auto requestId = frame.requestId()) outbox_->yield(serverframe::writeResult{echoed(*requestId), notHandledYet()});
}

}  // namespace nuvik::host
