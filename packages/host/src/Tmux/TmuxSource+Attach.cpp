#include "Tmux/TmuxSource.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<std::optional<std::vector<std::string>>> TmuxSource::attachCommand(std::string sessionID) {
    std::optional<Record> record;
    {
        std::lock_guard lock(mutex_);
        if (auto found = records_.find(sessionID); found != records_.end()) record = found->second;
    }
    if (!record) co_return std::nullopt;
    const std::string& pane = record->pane.paneId;
    // The semicolons are arguments of their own: tmux runs three commands in one call.
    co_return std::vector<std::string>{configuration_.tmuxPath, "-S", record->socket, "select-window", "-t", pane,
                                       ";", "select-pane", "-t", pane, ";", "attach-session", "-t", pane};
}

}  // namespace nuvik::host
