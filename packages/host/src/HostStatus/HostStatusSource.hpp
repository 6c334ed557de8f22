#pragma once
// The live facts about this machine that paired devices show: its name, its
// power state (read at a fixed interval) and whether keep-awake holds it
// awake. Each subscriber gets the current record and then every change.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include "HostStatus/HostStatusStream.hpp"
#include "KeepAwake/DurationClock.hpp"
#include "Runtime/Services.hpp"
#include "nuvik/status/HostStatus.hpp"

namespace nuvik::host {

class HostStatusSource final : public HostStatusPoller, public std::enable_shared_from_this<HostStatusSource> {
public:
    using Duration = DurationClock::Duration;
    using PowerReader = std::function<boost::asio::awaitable<std::optional<HostPower>>()>;
    using Now = std::function<Date()>;

    // `now` empty: the system clock. `power` empty: the machine's own reading.
    static std::shared_ptr<HostStatusSource> make(boost::asio::any_io_executor executor, std::string hostName,
                                                  Duration pollInterval, std::shared_ptr<DurationClock> clock,
                                                  PowerReader power = {}, Now now = {});
    HostStatusSource(boost::asio::any_io_executor executor, std::string hostName, Duration pollInterval,
                     std::shared_ptr<DurationClock> clock, PowerReader power, Now now);

    // Reads at once, then `pollInterval` after the end of each reading. A
    // second start while polling does nothing.
    boost::asio::awaitable<void> start() override;
    // Ends polling and every subscriber's stream.
    boost::asio::awaitable<void> stop() override;

    // `current` is not put into the stream: the caller sends it first.
    boost::asio::awaitable<HostStatusSubscription> subscribe();
    boost::asio::awaitable<void> unsubscribe(UUID id);

    boost::asio::awaitable<void> setHostName(std::string name);
    // Only while the name is still `ifStill`.
    boost::asio::awaitable<void> setHostName(std::string name, std::string ifStill) override;
    boost::asio::awaitable<void> setKeepAwakeActive(bool active);
    boost::asio::awaitable<HostStatus> latest();

    // The power reading of this machine, off the io threads when `blocking` is given.
    static PowerReader systemPower(boost::asio::any_io_executor blocking = {});

private:
    template <class F> auto onStrand(F f);
    boost::asio::awaitable<void> poll();
    HostStatus record(std::optional<HostPower> power) const;
    void publish();

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::string hostName_;
    std::optional<bool> keepAwakeActive_;
    PowerReader readPower_;
    Duration pollInterval_;
    std::shared_ptr<DurationClock> clock_;
    Now now_;
    std::map<UUID, std::shared_ptr<HostStatusStream>> subscribers_;
    std::shared_ptr<boost::asio::cancellation_signal> pollTask_;
    HostStatus latest_;
};

}  // namespace nuvik::host
