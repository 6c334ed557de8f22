#pragma once
// Checks shared by the terminal sources that start agents and the start
// service: the chosen terminal is still offered, a terminal's start command
// ran, and which start failures prove that nothing was started.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Process/CommandRunner.hpp"
#include "Sources/SessionSource.hpp"
#include "nuvik/start/StartOptions.hpp"

namespace nuvik::host {

namespace TerminalStart {

// Succeeds when a target's id equals `id` exactly.
SourceResult<void> requireTarget(const std::string& id, const std::vector<StartTarget>& targets);

// Runs the terminal's start command: its trimmed output, or commandFailed
// "Terminal start failed" for a non-zero exit or output cut at the cap. A
// runner failure becomes runnerFailure().
boost::asio::awaitable<SourceResult<std::string>> run(CommandRequest request, std::shared_ptr<CommandRunner> runner);

// A runner's failure as a source failure. A program that never started
// stays recognisable, so that definitelyRejected() can tell it from a time-out.
SourceFailure runnerFailure(const CommandRunnerError& error);

// True only when the terminal certainly started nothing: the command never
// ran, or the source or terminal refused as not supported. A time-out is no
// proof: the agent may have started after all.
bool definitelyRejected(const SourceFailure& failure);

}  // namespace TerminalStart

}  // namespace nuvik::host
