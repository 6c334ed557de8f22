#pragma once
// Shared by the files of the settings service: running an operation on its strand.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Settings/HostSettingsService.hpp"

namespace nuvik::host {

template <class F> auto HostSettingsService::onStrand(F f) {
    return boost::asio::co_spawn(strand_, [self = shared_from_this(), f = std::move(f)]() mutable { return f(); },
                                 boost::asio::use_awaitable);
}

}  // namespace nuvik::host
