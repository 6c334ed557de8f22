#include "Changes/FixtureGhRunner.hpp"

namespace nuvik::host {

const std::string& FixtureGhRunner::recordedPullRequest() {
    static const std::string text = R"({
  "baseRefName": "main",
  "isDraft": false,
  "number": 30,
  "state": "MERGED",
  "statusCheckRollup": [
    {
      "__typename": "CheckRun",
      "completedAt": "2026-11-28T10:51:20Z",
      "conclusion": "SUCCESS",
      "detailsUrl": "https://github.com/nuvik-fixture/shop/actions/runs/1",
      "name": "build",
      "startedAt": "2026-11-28T10:49:20Z",
      "status": "COMPLETED",
      "workflowName": "ci"
    },
    {
      "__typename": "CheckRun",
      "completedAt": "2026-11-28T10:49:16Z",
      "conclusion": "SKIPPED",
      "detailsUrl": "https://github.com/nuvik-fixture/shop/actions/runs/2",
      "name": "Proof",
      "startedAt": "2026-11-28T10:49:17Z",
      "status": "COMPLETED",
      "workflowName": ""
    }
  ],
  "title": "Refactor auth middleware",
  "url": "https://github.com/nuvik-fixture/shop/pull/30"
})";
    return text;
}

boost::asio::awaitable<CommandOutcome> FixtureGhRunner::run(CommandRequest request) {
    (void)request;
    co_return CommandResult::ok(recordedPullRequest());
}

}  // namespace nuvik::host
