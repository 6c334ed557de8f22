#include "Settings/HostStatusWithSettings.hpp"

#include "HostStatus/HostStatusSource.hpp"
#include "Settings/HostSettingsService.hpp"

namespace nuvik::host {

HostStatusWithSettings::HostStatusWithSettings(std::shared_ptr<HostStatusSource> source,
                                               std::shared_ptr<HostSettingsService> settings)
    : source_(std::move(source)), settings_(std::move(settings)) {}

boost::asio::awaitable<void> HostStatusWithSettings::start() { return source_->start(); }

boost::asio::awaitable<void> HostStatusWithSettings::stop() { return source_->stop(); }

boost::asio::awaitable<void> HostStatusWithSettings::setHostName(std::string name, std::string) {
    return settings_->adoptResolvedDefault(std::move(name));
}

}  // namespace nuvik::host
