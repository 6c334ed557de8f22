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

asio::awaitable<void> ClientConnection::handleGroups(const ClientFrame& frame) {
    auto requestId = frame.requestId().value_or("");
    if (!groupsEnabled_) {
        outbox_->yield(serverframe::writeResult{
            echoed(requestId),
            WireError(WireErrorCode::notSupported, "This connection has not negotiated inbox groups")});
        co_return;
    }
    // Groups are negotiated only by the group store, which this host does
    // not have yet; its writes will go under the host-wide key "host-groups".
    answerNotHandledYet(frame);
}

}  // namespace nuvik::host
