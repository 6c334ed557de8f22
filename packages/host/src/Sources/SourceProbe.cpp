#include "Sources/SourceProbe.hpp"

namespace nuvik::host {
namespace {
// Takes the check by value: the probe may be gone before the coroutine runs.
boost::asio::awaitable<bool> answersActive(SourceProbe::Check check) {
    if (!check) co_return false;
    auto checking = check();
    SourceProbe::Status status = co_await std::move(checking);
    co_return status.kind == SourceProbe::Status::Kind::active;
}
}  // namespace

boost::asio::awaitable<bool> SourceProbe::isActive() const { return answersActive(check); }

}  // namespace nuvik::host
