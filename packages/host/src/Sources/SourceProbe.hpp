#pragma once
// How the host looks for one session-source integration.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace nuvik::host {

class SessionSource;

struct SourceProbe {
    struct Status {
        enum class Kind { needsSetup, active, inactive };
        Kind kind = Kind::inactive;
        std::string message;  // with needsSetup only

        static Status needsSetup(std::string message) { return {Kind::needsSetup, std::move(message)}; }
        static Status active() { return {Kind::active, {}}; }
        static Status inactive() { return {Kind::inactive, {}}; }
        bool operator==(const Status&) const = default;
    };
    using Check = std::function<boost::asio::awaitable<Status>()>;
    using IsActive = std::function<boost::asio::awaitable<bool>()>;
    using IsInstalled = std::function<bool()>;
    // Creates the source; empty while the source's service is not built.
    using Make = std::function<std::shared_ptr<SessionSource>()>;

    std::string id;
    Check check;
    Make make;
    std::optional<std::string> name;
    IsInstalled isInstalled;  // empty: no installed test
    std::optional<std::string> hint;

    SourceProbe() = default;
    SourceProbe(std::string id, std::optional<std::string> name, Check check, IsInstalled isInstalled,
                std::optional<std::string> hint, Make make)
        : id(std::move(id)),
          check(std::move(check)),
          make(std::move(make)),
          name(std::move(name)),
          isInstalled(std::move(isInstalled)),
          hint(std::move(hint)) {}
    // A probe whose check answers active when `isActive` is true, else inactive.
    SourceProbe(std::string id, std::optional<std::string> name, IsActive isActive, IsInstalled isInstalled,
                std::optional<std::string> hint, Make make);

    // Runs the check: true exactly when it answers active.
    boost::asio::awaitable<bool> isActive() const;
};

}  // namespace nuvik::host
