#include <chrono>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Connection/WriteGate.hpp"
#include "KeepAwake/KeepAwakeFakes.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::IoPool;
using testing::ManualClock;

const WriteAdmission proceed = writeadmission::proceed{};
const WriteAdmission rateLimited = writeadmission::rateLimited{};
WriteAdmission duplicate(std::optional<WireError> result) { return writeadmission::duplicate{std::move(result)}; }

struct GateFixture {
    IoPool io;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<WriteGate> gate;
    explicit GateFixture(int limit = 5) : gate(WriteGate::make(io.executor(), RateLimiter(limit, 10s), clock)) {}

    WriteAdmission admit(std::string device, std::string request, std::string session) {
        return io.run([g = gate, device, request, session]() { return g->admit(device, request, session); });
    }
    void record(std::string device, std::string request, std::optional<WireError> result) {
        io.run([g = gate, device, request, result]() { return g->record(device, request, result); });
    }
    std::size_t waitingRepeats() {
        return io.run([g = gate]() { return g->waitingRepeats(); });
    }
    std::optional<WireError> receipt(std::string device, std::string original) {
        return io.run([g = gate, device, original]() { return g->receipt(device, original); });
    }
};

TEST(WriteGate, LimitsWritesPerSessionAcrossDevices) {
    GateFixture f;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(f.admit("dev-" + std::to_string(i % 2), "r" + std::to_string(i), "s1"), proceed) << i;
    EXPECT_EQ(f.admit("dev-3", "r5", "s1"), rateLimited);
    EXPECT_EQ(f.admit("dev-3", "r6", "s2"), proceed);  // another session has its own budget
    f.clock->advance(10s);
    EXPECT_EQ(f.admit("dev-3", "r7", "s1"), proceed);
}

TEST(WriteGate, ARepeatWaitsForTheFirstWriteAndDoesNotCountAgainstTheLimit) {
    GateFixture f;
    EXPECT_EQ(f.admit("dev-1", "r1", "s"), proceed);
    auto repeat = asio::co_spawn(f.io.executor(), f.gate->admit("dev-1", "r1", "s"), asio::use_future);
    ASSERT_TRUE(testing::eventually([&] { return f.waitingRepeats() == 1; }));
    EXPECT_EQ(f.receipt("dev-1", "r1"), WriteGate::unknownReceipt());  // still in flight
    for (int i = 2; i <= 5; ++i) EXPECT_EQ(f.admit("dev-1", "r" + std::to_string(i), "s"), proceed) << i;

    WireError stale(WireErrorCode::stalePrompt, "That prompt is no longer open");
    f.record("dev-1", "r1", stale);
    EXPECT_EQ(repeat.get(), duplicate(stale));
    EXPECT_EQ(f.admit("dev-1", "r1", "s"), duplicate(stale));  // also later, without a rate check
}

TEST(WriteGate, TheSameRequestIdFromTwoDevicesIsTwoWrites) {
    GateFixture f;
    EXPECT_EQ(f.admit("dev-1", "r", "s"), proceed);
    EXPECT_EQ(f.admit("dev-2", "r", "s"), proceed);
    f.record("dev-1", "r", std::nullopt);
    EXPECT_EQ(f.admit("dev-1", "r", "s"), duplicate(std::nullopt));
    f.record("dev-2", "r", WireError(WireErrorCode::refused, "no"));
    EXPECT_EQ(f.admit("dev-2", "r", "s"), duplicate(WireError(WireErrorCode::refused, "no")));
    // A device id ending where another's request id begins does not collide.
    EXPECT_EQ(f.admit("dev-1r", "", "s2"), proceed);
}

TEST(WriteGate, RemembersTheLast512ResultsAndForgetsTheOldestFirst) {
    GateFixture f(1);
    for (int i = 0; i < 513; ++i) {
        auto request = "r" + std::to_string(i);
        ASSERT_EQ(f.admit("dev", request, "s" + std::to_string(i)), proceed);
        f.record("dev", request, std::nullopt);
    }
    f.clock->advance(10s);
    EXPECT_EQ(f.admit("dev", "r0", "s0"), proceed);  // forgotten: a new write
    EXPECT_EQ(f.admit("dev", "r1", "s1"), duplicate(std::nullopt));
    EXPECT_EQ(f.receipt("dev", "r512"), std::nullopt);
}

TEST(WriteGate, ARateLimitedWriteIsAdmittedAnewWhenRetriedLater) {
    GateFixture f(1);
    EXPECT_EQ(f.admit("dev", "first", "s"), proceed);
    f.record("dev", "first", std::nullopt);
    EXPECT_EQ(f.admit("dev", "second", "s"), rateLimited);
    EXPECT_EQ(f.receipt("dev", "second"), WriteGate::unknownReceipt());
    f.clock->advance(10s);
    EXPECT_EQ(f.admit("dev", "second", "s"), proceed);
}

TEST(WriteGate, ReceiptsTellWhatBecameOfAnEarlierWrite) {
    GateFixture f;
    f.admit("dev", "ok", "s");
    f.record("dev", "ok", std::nullopt);
    f.admit("dev", "bad", "s");
    WireError failure(WireErrorCode::adapterFailed, "The session source failed");
    f.record("dev", "bad", failure);
    f.admit("dev", "running", "s");

    EXPECT_EQ(f.receipt("dev", "ok"), std::nullopt);
    EXPECT_EQ(f.receipt("dev", "bad"), failure);
    auto unknown = f.receipt("dev", "never");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->code, WireErrorCode::adapterFailed);
    EXPECT_EQ(unknown->message, "Unknown, check the session");
    EXPECT_EQ(f.receipt("dev", "running"), WriteGate::unknownReceipt());
    EXPECT_EQ(f.receipt("other", "ok"), WriteGate::unknownReceipt());
}

}  // namespace
}  // namespace nuvik::host
