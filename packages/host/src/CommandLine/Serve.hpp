#pragma once
// `nuvik-host serve`: the host daemon.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "CommandLine/Command.hpp"
#include "Platform/PlatformProcess.hpp"

namespace nuvik::host::NuvikCommandLine {

// Returns when the runtime has ended normally; the error to report otherwise.
std::expected<void, std::string> serve(const CommandCase::Serve& options);

}  // namespace nuvik::host::NuvikCommandLine

namespace nuvik::host {
class RestartSignal;
struct HostRuntime;
}  // namespace nuvik::host

namespace nuvik::host::NuvikCommandLine {

// The label the user unit gives the host in XPC_SERVICE_NAME.
inline constexpr const char* launchdLabel = "com.corvane.nuvik-host";
bool runsUnderLaunchd(const Environment& environment);

// The action that fires the restart: only in fixture mode or under the
// user unit, which starts the host again; none otherwise.
std::function<void()> restartHandler(std::shared_ptr<RestartSignal> restart, bool fixtures,
                                     const Environment& environment);

// Waits for the restart, then shuts the runtime down completely, stops its
// listeners, lets the audit log settle and exits with `code`.
void exitOnRestart(boost::asio::any_io_executor executor, std::shared_ptr<RestartSignal> restart,
                   std::shared_ptr<HostRuntime> runtime, int code, std::function<void(int)> exit);

}  // namespace nuvik::host::NuvikCommandLine
