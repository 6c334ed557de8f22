#pragma once
// Stands in for gh in fixture mode: every run answers with one recorded pull
// request, whatever it was asked.
#include <string>

#include "Process/CommandRunner.hpp"

namespace nuvik::host {

class FixtureGhRunner final : public CommandRunner {
public:
    // Pretty-printed, in the key order gh prints.
    static const std::string& recordedPullRequest();
    boost::asio::awaitable<CommandOutcome> run(CommandRequest request) override;
};

}  // namespace nuvik::host
