// Reading a prompt's evidence page by page on one connection, and what an
// answer after the last page carries.
#include <gtest/gtest.h>

#include "Connection/HelloedClient.hpp"
#include "Registry/RegistryTestSources.hpp"

namespace nuvik::host {
namespace {
using testing::ConnectionRig;
using testing::HelloedClient;
using testing::writeResult;

// A source that shows a prompt and holds its evidence.
class EvidenceSource final : public testing::TestSource {
public:
    using TestSource::TestSource;
    boost::asio::awaitable<SourceResult<Data>> approvalEvidence(std::string permissionID,
                                                                std::string sessionID) override {
        log->add("evidence " + sessionID + " " + permissionID);
        std::lock_guard lock(mutex_);
        co_return Data::fromString(evidence_);
    }
    void setEvidence(std::string evidence) {
        std::lock_guard lock(mutex_);
        evidence_ = std::move(evidence);
    }
    std::shared_ptr<testing::EventLog> log = std::make_shared<testing::EventLog>();

private:
    std::mutex mutex_;
    std::string evidence_;
};

std::string evidenceText(std::size_t size) {
    std::string text;
    for (std::size_t n = 0; text.size() < size; ++n) text += std::to_string(n) + " ";
    text.resize(size);
    return text;
}

SessionSummary promptRow(std::string id, const std::string& evidence) {
    auto row = testing::sourceRow(std::move(id), Date{}, SessionState::idle(), SessionCapabilities::sendText);
    auto request = PermissionRequest::make("p1", PermissionRequest::Kind::toolUse, "Bash", "Run a command",
                                           "rm -rf build", {}, Date{}, false);
    request.pages = ApprovalEvidence::of(evidence);
    row.pendingPermission = request;
    return row;
}

const WireError stale(WireErrorCode::stalePrompt, "That prompt is no longer open");

struct PageRig {
    ConnectionRig rig;
    std::string evidence = evidenceText(70'000);
    std::string digest = ApprovalEvidence::hash(evidence);
    std::shared_ptr<EvidenceSource> source;

    PageRig() {
        rig.pair("dev-1");
        source = std::make_shared<EvidenceSource>(
            "e", std::vector<SessionSummary>{promptRow("one", evidence), promptRow("two", evidence)});
        source->setEvidence(evidence);
        rig.pool.run([r = rig.registryRig.registry, s = source]() { return r->register_(s); });
        // A source that shows the same prompt without holding its evidence.
        rig.registryRig.add("plain", {promptRow("three", evidence)});
        rig.registryRig.refreshAll();
    }
    std::vector<ServerFrame> page(const std::string& request, std::int64_t offset, std::size_t size) const {
        return {serverframe::approvalPage{request, Data::fromString(evidence.substr(static_cast<std::size_t>(offset), size))},
                writeResult(request)};
    }
};

ClientFrame read(std::string request, std::string session, std::string digest, std::int64_t offset,
                 std::string permission = "p1") {
    return clientframe::readApprovalPage{std::move(request), std::move(session), std::move(permission),
                                         std::move(digest), offset};
}

ClientFrame allow(std::string request, std::string session, std::string permission) {
    return clientframe::answerPermission{std::move(request), std::move(session), std::move(permission),
                                         PermissionDecisionAllow{}};
}

TEST(ClientConnectionApprovalPages, PagesFollowOneAnotherOnOneConnection) {
    PageRig p;
    HelloedClient client(p.rig, "dev-1");
    // A first read cannot start in the middle.
    EXPECT_EQ(client.exchange(read("a", "e:one", p.digest, 32'768)), std::vector<ServerFrame>{writeResult("a", stale)});
    EXPECT_EQ(client.exchange(read("b", "e:one", p.digest, 0)), p.page("b", 0, 32'768));
    EXPECT_EQ(client.exchange(read("c", "e:one", p.digest, 32'768)), p.page("c", 32'768, 32'768));
    // Offset 0 restarts; skipping a page is stale.
    EXPECT_EQ(client.exchange(read("d", "e:one", p.digest, 0)), p.page("d", 0, 32'768));
    EXPECT_EQ(client.exchange(read("e", "e:one", p.digest, 65'536)), std::vector<ServerFrame>{writeResult("e", stale)});
    EXPECT_EQ(client.exchange(read("f", "e:one", p.digest, 32'768)), p.page("f", 32'768, 32'768));
    // A reading continues only for the same session and prompt.
    EXPECT_EQ(client.exchange(read("g", "e:two", p.digest, 65'536)), std::vector<ServerFrame>{writeResult("g", stale)});
    EXPECT_EQ(client.exchange(read("h", "e:one", p.digest, 65'536)), p.page("h", 65'536, 70'000 - 65'536));
    // Past the end there is nothing.
    EXPECT_EQ(client.exchange(read("i", "e:one", p.digest, 70'000)), std::vector<ServerFrame>{writeResult("i", stale)});
}

TEST(ClientConnectionApprovalPages, OnlyAFullReadingOnThisConnectionReviewsTheRequest) {
    PageRig p;
    const WireError unreviewed(WireErrorCode::refused, "Open the live terminal to inspect the complete request.");
    {
        HelloedClient client(p.rig, "dev-1");
        // The reviewed id before the last page names no prompt.
        client.exchange({read("r1", "e:one", p.digest, 0), read("r2", "e:one", p.digest, 32'768)});
        EXPECT_EQ(client.exchange(allow("w1", "e:one", "p1/" + p.digest)),
                  std::vector<ServerFrame>{writeResult("w1", stale)});
        client.exchange(read("r3", "e:one", p.digest, 65'536));
        // Read to the end for one session: another session's answer is not reviewed.
        EXPECT_EQ(client.exchange(allow("w2", "e:two", "p1/" + p.digest)),
                  std::vector<ServerFrame>{writeResult("w2", stale)});
        EXPECT_EQ(client.exchange(allow("w3", "e:one", "p1")), std::vector<ServerFrame>{writeResult("w3", unreviewed)});
        EXPECT_EQ(client.exchange(allow("w4", "e:one", "p1/" + p.digest)), std::vector<ServerFrame>{writeResult("w4")});
    }
    // Another connection has read nothing.
    HelloedClient other(p.rig, "dev-1");
    EXPECT_EQ(other.exchange(allow("w5", "e:two", "p1/" + p.digest)), std::vector<ServerFrame>{writeResult("w5", stale)});
    const auto calls = p.source->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "answer one p1"), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("answer"); }),
              1);
}

TEST(ClientConnectionApprovalPages, StaleOrUnsupportedReadsLeaveTheReadingAsItWas) {
    PageRig p;
    HelloedClient client(p.rig, "dev-1");
    ASSERT_EQ(client.exchange(read("r0", "e:one", p.digest, 0)), p.page("r0", 0, 32'768));
    struct Case {
        std::string name;
        ClientFrame frame;
        WireError expected;
    } cases[] = {
        {"short digest", read("a", "e:one", p.digest.substr(1), 32'768), stale},
        {"long digest", read("b", "e:one", p.digest + "0", 32'768), stale},
        {"other digest", read("c", "e:one", std::string(64, '0'), 32'768), stale},
        {"long permission id", read("d", "e:one", p.digest, 32'768, std::string(161, 'p')), stale},
        {"other permission", read("e", "e:one", p.digest, 32'768, "p2"), stale},
        {"unknown session", read("f", "e:gone", p.digest, 32'768), stale},
        {"long request id", read(std::string(129, 'r'), "e:one", p.digest, 32'768), stale},
        {"source without evidence", read("g", "plain:three", p.digest, 0),
         WireError(WireErrorCode::notSupported, "This session does not support that")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request = std::string(*c.frame.requestId()).substr(0, 128);
        EXPECT_EQ(client.exchange(c.frame), std::vector<ServerFrame>{writeResult(request, c.expected)});
    }
    // None of them moved the reading on.
    EXPECT_EQ(client.exchange(read("h", "e:one", p.digest, 32'768)), p.page("h", 32'768, 32'768));

    // Evidence that changed under the prompt no longer matches its digest.
    p.source->setEvidence(p.evidence + "more");
    EXPECT_EQ(client.exchange(read("i", "e:one", p.digest, 65'536)), std::vector<ServerFrame>{writeResult("i", stale)});
}

}  // namespace
}  // namespace nuvik::host
