#pragma once
// A registry on a small io pool with a clock the test moves, and helpers to
// read what it publishes.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/use_awaitable.hpp>

#include "KeepAwake/DurationClock.hpp"
#include "Permissions/PermissionBroker.hpp"
#include "Registry/RegistryTestSources.hpp"
#include "Registry/SessionRegistry.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host::testing {

inline Date at(std::int64_t seconds) { return Date{} + std::chrono::seconds(1'800'000'000 + seconds); }

struct RegistryRig {
    IoPool pool;
    std::shared_ptr<std::atomic<std::int64_t>> clockSeconds = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<SessionRegistry> registry;
    // With `withBroker`: the broker the registry reads, on the rig's pool.
    std::shared_ptr<PermissionBroker> broker;

    explicit RegistryRig(SessionRegistry::Options options = {}, bool withBroker = false) {
        if (!options.startSeq) options.startSeq = 1000;
        if (withBroker) {
            broker = PermissionBroker::make(pool.executor(), std::chrono::seconds(120),
                                            std::make_shared<ContinuousClock>());
            options.broker = broker;
        }
        auto seconds = clockSeconds;
        options.now = [seconds] { return at(seconds->load()); };
        registry = SessionRegistry::make(pool.executor(), std::move(options));
    }
    ~RegistryRig() {
        // Ends the holds still waiting, so their coroutines finish.
        if (broker) pool.run([b = broker]() { return b->shutdown(); });
        pool.run([r = registry]() { return r->stop(); });
    }

    void setClock(std::int64_t seconds) { clockSeconds->store(seconds); }

    std::shared_ptr<TestSource> add(std::string id, std::vector<SessionSummary> rows = {},
                                    std::optional<std::string> refusal = std::nullopt) {
        auto source = std::make_shared<TestSource>(std::move(id), std::move(rows), std::move(refusal));
        pool.run([r = registry, source]() { return r->register_(source); });
        return source;
    }
    void refreshAll() {
        pool.run([r = registry]() { return r->refreshAll(); });
    }
    void recompute() {
        pool.run([r = registry]() { return r->recompute(); });
    }
    std::vector<SessionSummary> sessions() {
        return pool.run([r = registry]() { return r->sessions(); });
    }
    std::vector<std::string> sessionIDs() {
        std::vector<std::string> ids;
        for (const auto& row : sessions()) ids.push_back(row.id);
        return ids;
    }
    std::optional<SessionSummary> session(std::string id) {
        return pool.run([r = registry, id]() { return r->session(id); });
    }
    std::uint64_t currentSeq() {
        return pool.run([r = registry]() { return r->currentSeq(); });
    }
    SessionSubscription connect(std::optional<std::uint64_t> lastSeq) {
        return pool.run([r = registry, lastSeq]() { return r->connect(lastSeq); });
    }
    // Every frame the subscription received until it was closed.
    std::vector<ServerFrame> closeAndDrain(const SessionSubscription& subscription) {
        pool.run([r = registry, id = subscription.id]() { return r->disconnect(id); });
        return drain(subscription);
    }
    // Reads until the stream ends.
    std::vector<ServerFrame> drain(const SessionSubscription& subscription) {
        return pool.run([stream = subscription.stream]() -> boost::asio::awaitable<std::vector<ServerFrame>> {
            std::vector<ServerFrame> frames;
            for (;;) {
                auto reading = stream->next();
                auto frame = co_await std::move(reading);
                if (!frame) break;
                frames.push_back(std::move(*frame));
            }
            co_return frames;
        });
    }
};

// "updated id seq" / "removed id seq" / "snapshot seq [ids]" for compact checks.
inline std::string describe(const ServerFrame& frame) {
    if (const auto* u = std::get_if<serverframe::sessionUpdated>(&frame))
        return "updated " + u->session.id + " " + std::to_string(u->seq);
    if (const auto* r = std::get_if<serverframe::sessionRemoved>(&frame))
        return "removed " + r->id + " " + std::to_string(r->seq);
    if (const auto* s = std::get_if<serverframe::snapshot>(&frame)) {
        std::string text = "snapshot " + std::to_string(s->seq);
        for (const auto& row : s->sessions) text += " " + row.id;
        return text;
    }
    return "other";
}
inline std::vector<std::string> describe(const std::vector<ServerFrame>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(describe(f));
    return out;
}

}  // namespace nuvik::host::testing
