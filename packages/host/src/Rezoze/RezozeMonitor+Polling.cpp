#include "Rezoze/RezozeMonitor.hpp"

#include "Rezoze/RezozeReadiness.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

RezozeMonitor::PollBatch RezozeMonitor::preparePoll() {
    if (Clock::now() >= nextScan_) scan();
    PollBatch batch;
    for (const auto& [name, watch] : watches_) {  // the map keeps names in order
        batch.names.push_back(name);
        batch.handles.push_back(watch.handle);
        batch.descriptors.push_back(pollfd{watch.handle->get(), POLLIN, 0});
    }
    return batch;
}

asio::awaitable<std::vector<pollfd>> RezozeMonitor::waitForPoll(PollBatch batch, int timeoutMilliseconds) {
    std::vector<pollfd> records = batch.descriptors;
    if (!records.empty() && ::poll(records.data(), records.size(), 0) != 0) co_return records;
    std::vector<int> descriptors;
    for (const auto& record : records) descriptors.push_back(record.fd);
    const auto deadline = RezozeReadiness::Clock::now() + std::chrono::milliseconds(std::max(timeoutMilliseconds, 1));
    if (descriptors.empty()) {
        // Only the time-out to wait for.
        auto sleeping = RezozeReadiness::waitReadable({}, deadline);
        co_await std::move(sleeping);
        co_return records;
    }
    auto waiting = RezozeReadiness::waitReadable(std::move(descriptors), deadline);
    co_await std::move(waiting);
    ::poll(records.data(), records.size(), 0);
    co_return records;
}

std::vector<SessionSummary> RezozeMonitor::finishPoll(const PollBatch& batch, const std::vector<pollfd>& ready) {
    const std::size_t count = std::min({batch.names.size(), batch.handles.size(), ready.size()});
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = batch.names[i];
        auto found = watches_.find(name);
        // The watch may have been dropped or replaced while the source was free.
        if (found == watches_.end() || found->second.handle != batch.handles[i]) continue;
        if (ready[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            watches_.erase(found);
            continue;
        }
        if (ready[i].revents & POLLIN) readReadyWatch(name);
        found = watches_.find(name);
        if (found != watches_.end() && found->second.deadline && *found->second.deadline <= Clock::now())
            watches_.erase(found);
    }
    return rows();
}

std::vector<SessionSummary> RezozeMonitor::pollSessions() {
    PollBatch batch = preparePoll();
    std::vector<pollfd> records = batch.descriptors;
    ::poll(records.data(), records.size(), 250);
    return finishPoll(batch, records);
}

}  // namespace nuvik::host
