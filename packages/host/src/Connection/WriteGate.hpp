#pragma once
// The host's one gate for client writes: a write is run at most once per
// device and request id (a repeat gets the first write's result, and waits
// for it while the first still runs), and writes to one session are limited
// in rate. The last 512 results are remembered.
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "Connection/RateLimiter.hpp"
#include "KeepAwake/DurationClock.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

namespace writeadmission {
// The same device sent this request id before; its result (none: success).
struct duplicate {
    std::optional<WireError> result;
    bool operator==(const duplicate&) const = default;
};
// A new write: run it, then record its result.
struct proceed {
    bool operator==(const proceed&) const = default;
};
// A new write refused by the session's rate limit; nothing is remembered.
struct rateLimited {
    bool operator==(const rateLimited&) const = default;
};
}  // namespace writeadmission

using WriteAdmission = std::variant<writeadmission::duplicate, writeadmission::proceed, writeadmission::rateLimited>;

class WriteGate : public std::enable_shared_from_this<WriteGate> {
public:
    using Admission = WriteAdmission;
    static constexpr std::size_t maxRemembered = 512;

    static std::shared_ptr<WriteGate> make(boost::asio::any_io_executor executor, RateLimiter limiter,
                                           std::shared_ptr<DurationClock> clock);
    WriteGate(boost::asio::any_io_executor executor, RateLimiter limiter, std::shared_ptr<DurationClock> clock);

    // Every `proceed` must be followed by exactly one record() of the same
    // device and request id, whatever happened.
    boost::asio::awaitable<Admission> admit(std::string deviceId, std::string requestId, std::string sessionId);
    boost::asio::awaitable<void> record(std::string deviceId, std::string requestId, std::optional<WireError> result);
    // The remembered result of an earlier write (none: it succeeded), or the
    // "Unknown, check the session" error when none is remembered.
    boost::asio::awaitable<std::optional<WireError>> receipt(std::string deviceId, std::string originalId);

    // How many repeats wait for a write in flight.
    boost::asio::awaitable<std::size_t> waitingRepeats();

    // The error of a receipt for a write the gate does not remember.
    static WireError unknownReceipt();

private:
    using Waiter = std::move_only_function<void(Admission)>;
    static std::string gateKey(const std::string& deviceId, const std::string& requestId);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<DurationClock> clock_;
    // Guarded by the strand.
    std::map<std::string, std::vector<Waiter>> inFlight_;
    RateLimiter limiter_;
    std::map<std::string, std::optional<WireError>> results_;
    std::deque<std::string> order_;
};

}  // namespace nuvik::host
