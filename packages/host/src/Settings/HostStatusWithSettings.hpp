#pragma once
// The host status as the runtime drives it when a settings service runs: the
// host name resolved at start-up goes to the settings, which decide whether
// it replaces the shown name (a name set from the phone always stays).
#include <memory>
#include <string>

#include "Runtime/Services.hpp"

namespace nuvik::host {

class HostStatusSource;
class HostSettingsService;

class HostStatusWithSettings final : public HostStatusPoller {
public:
    HostStatusWithSettings(std::shared_ptr<HostStatusSource> source, std::shared_ptr<HostSettingsService> settings);

    boost::asio::awaitable<void> start() override;
    boost::asio::awaitable<void> stop() override;
    // `ifStill` is the settings' business: they know the default it replaces.
    boost::asio::awaitable<void> setHostName(std::string name, std::string ifStill) override;

private:
    std::shared_ptr<HostStatusSource> source_;
    std::shared_ptr<HostSettingsService> settings_;
};

}  // namespace nuvik::host
