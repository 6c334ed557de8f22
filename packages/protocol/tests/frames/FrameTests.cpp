// Client and server frames against literal wire texts.
//
// Each table row is a frame's exact wire text (keys sorted, as the wire encoder
// writes them) with the position of its case in declared order. Payload records
// hold simple values; their own coding is tested beside them.
#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/frames/ClientFrame.hpp"
#include "nuvik/frames/ServerFrame.hpp"

namespace nuvik {
namespace {

struct FrameRow {
    std::size_t index;
    std::string_view caseName;
    std::string_view json;
};

const FrameRow clientRows[] = {
    {0, "readStartOptions", R"({"readStartOptions":{"path":"v-path","repoId":"v-repoId","requestId":"v-requestId"}})"},
    {1, "resumeRezoze", R"({"resumeRezoze":{"requestId":"v-requestId","revision":"v-revision","sessionId":"v-sessionId"}})"},
    {2, "startManagedShell", R"({"startManagedShell":{"place":{"path":"","repoId":""},"requestId":"v-requestId","shell":"v-shell"}})"},
    {3, "startSession", R"({"startSession":{"request":{"agent":"claude","brief":"","place":{"path":"","repoId":""},"sourceId":"","targetId":""},"requestId":"v-requestId"}})"},
    {4, "startConfiguredSession", R"({"startConfiguredSession":{"request":{"agent":"claude","brief":"","place":{"path":"","repoId":""},"sourceId":"","targetId":""},"requestId":"v-requestId","settings":{}}})"},
    {5, "cancelResumeClaim", R"({"cancelResumeClaim":{"claimID":"0F8FAD5B-D9CB-469F-A165-70867728950E","requestId":"v-requestId"}})"},
    {6, "startPermissionSession", R"({"startPermissionSession":{"request":{"agent":"claude","brief":"","place":{"path":"","repoId":""},"sourceId":"","targetId":""},"requestId":"v-requestId","settings":{}}})"},
    {7, "resumeSession", R"({"resumeSession":{"request":{"conversationId":"","start":{"agent":"claude","brief":"","place":{"path":"","repoId":""},"sourceId":"","targetId":""}},"requestId":"v-requestId"}})"},
    {8, "sizeControl", R"({"sizeControl":{"action":{"take":{}},"owner":{"claim":0,"epoch":"00000000-0000-0000-0000-000000000000","pane":"00000000-0000-0000-0000-000000000000"},"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {9, "hello", R"({"hello":{"_0":{"deviceId":"","protocolVersion":1}}})"},
    {10, "subscribe", R"({"subscribe":{"screen":true,"sessionId":"v-sessionId","transcript":true}})"},
    {11, "unsubscribe", R"({"unsubscribe":{"sessionId":"v-sessionId"}})"},
    {12, "readCodexConversation", R"({"readCodexConversation":{"read":{"scope":"00000000-0000-0000-0000-000000000000","sessionId":""},"requestId":"v-requestId"}})"},
    {13, "searchAgentSessions", R"({"searchAgentSessions":{"query":"v-query","requestId":"v-requestId","scope":{"all":{}}}})"},
    {14, "deleteAgentSearchIndex", R"({"deleteAgentSearchIndex":{"requestId":"v-requestId"}})"},
    {15, "readApprovalPage", R"({"readApprovalPage":{"digest":"v-digest","offset":-7,"permissionId":"v-permissionId","requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {16, "readTerminalHistory", R"({"readTerminalHistory":{"before":{"instance":"","offset":0},"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {16, "readTerminalHistory", R"({"readTerminalHistory":{"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {17, "sendText", R"({"sendText":{"requestId":"v-requestId","sessionId":"v-sessionId","text":"v-text"}})"},
    {18, "sendToPrompt", R"({"sendToPrompt":{"requestId":"v-requestId","revision":"0F8FAD5B-D9CB-469F-A165-70867728950E","sessionId":"v-sessionId","text":"v-text"}})"},
    {19, "readSendReceipt", R"({"readSendReceipt":{"originalId":"v-originalId","requestId":"v-requestId"}})"},
    {20, "broadcastText", R"({"broadcastText":{"requestId":"v-requestId","revision":"0F8FAD5B-D9CB-469F-A165-70867728950E","sessionId":"v-sessionId","text":"v-text"}})"},
    {21, "sheetInput", R"({"sheetInput":{"input":{"key":{"_0":"enter"}},"requestId":"v-requestId","revision":"0F8FAD5B-D9CB-469F-A165-70867728950E","sessionId":"v-sessionId"}})"},
    {22, "sendKey", R"({"sendKey":{"key":"enter","requestId":"v-requestId","sessionId":"v-sessionId","terminalInstance":"0F8FAD5B-D9CB-469F-A165-70867728950E"}})"},
    {22, "sendKey", R"({"sendKey":{"key":"enter","requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {23, "interruptAndSend", R"({"interruptAndSend":{"requestId":"v-requestId","sessionId":"v-sessionId","terminalInstance":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"v-text"}})"},
    {23, "interruptAndSend", R"({"interruptAndSend":{"requestId":"v-requestId","sessionId":"v-sessionId","text":"v-text"}})"},
    {24, "sendQueuedNow", R"({"sendQueuedNow":{"requestId":"v-requestId","sessionId":"v-sessionId","terminalInstance":"0F8FAD5B-D9CB-469F-A165-70867728950E"}})"},
    {24, "sendQueuedNow", R"({"sendQueuedNow":{"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {25, "deliverReviewedQueue", R"({"deliverReviewedQueue":{"requestId":"v-requestId","review":{"digest":"","turn":"00000000-0000-0000-0000-000000000000"},"sessionId":"v-sessionId","terminalInstance":"0F8FAD5B-D9CB-469F-A165-70867728950E"}})"},
    {25, "deliverReviewedQueue", R"({"deliverReviewedQueue":{"requestId":"v-requestId","review":{"digest":"","turn":"00000000-0000-0000-0000-000000000000"},"sessionId":"v-sessionId"}})"},
    {26, "paste", R"({"paste":{"requestId":"v-requestId","sessionId":"v-sessionId","terminalInstance":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"v-text"}})"},
    {26, "paste", R"({"paste":{"requestId":"v-requestId","sessionId":"v-sessionId","text":"v-text"}})"},
    {27, "answerPermission", R"({"answerPermission":{"decision":{"allow":{}},"permissionId":"v-permissionId","requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {28, "registerPushToken", R"({"registerPushToken":{"environment":"sandbox","token":"v-token"}})"},
    {29, "liveActivityToken", R"({"liveActivityToken":{"active":true,"environment":"sandbox","token":"v-token"}})"},
    {30, "registerPushRelay", R"({"registerPushRelay":{"_0":{"environment":"production","handle":"","relay":"","sendKey":""}}})"},
    {31, "viewing", R"({"viewing":{"focusedTerminal":"v-focusedTerminal","sessionId":"v-sessionId"}})"},
    {31, "viewing", R"({"viewing":{}})"},
    {32, "requestTestPush", R"({"requestTestPush":{"requestId":"v-requestId"}})"},
    {33, "readSubagent", R"({"readSubagent":{"requestId":"v-requestId","sessionId":"v-sessionId","subagentId":"v-subagentId"}})"},
    {34, "readTranscriptPage", R"({"readTranscriptPage":{"before":"v-before","requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {34, "readTranscriptPage", R"({"readTranscriptPage":{"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {35, "readChanges", R"({"readChanges":{"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {36, "readPullRequest", R"({"readPullRequest":{"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {37, "readDiff", R"({"readDiff":{"path":"v-path","requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {38, "commit", R"({"commit":{"confirmDefaultBranch":true,"message":"v-message","paths":["v-paths"],"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {39, "commitFiles", R"({"commitFiles":{"confirmDefaultBranch":true,"files":[{"path":"","version":""}],"message":"v-message","requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {40, "push", R"({"push":{"confirmDefaultBranch":true,"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {41, "readRepoLogo", R"({"readRepoLogo":{"repoId":"v-repoId","requestId":"v-requestId"}})"},
    {42, "listGroups", R"({"listGroups":{"requestId":"v-requestId"}})"},
    {43, "createGroup", R"({"createGroup":{"group":{"id":"00000000-0000-0000-0000-000000000000","name":""},"requestId":"v-requestId"}})"},
    {44, "renameGroup", R"({"renameGroup":{"groupId":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"v-name","requestId":"v-requestId"}})"},
    {45, "setGroupTint", R"({"setGroupTint":{"groupId":"0F8FAD5B-D9CB-469F-A165-70867728950E","requestId":"v-requestId","tint":"slate"}})"},
    {45, "setGroupTint", R"({"setGroupTint":{"groupId":"0F8FAD5B-D9CB-469F-A165-70867728950E","requestId":"v-requestId"}})"},
    {46, "deleteGroup", R"({"deleteGroup":{"groupId":"0F8FAD5B-D9CB-469F-A165-70867728950E","requestId":"v-requestId"}})"},
    {47, "reorderGroups", R"({"reorderGroups":{"groupIds":["0F8FAD5B-D9CB-469F-A165-70867728950E"],"requestId":"v-requestId"}})"},
    {48, "reorderGroupsIfCurrent", R"({"reorderGroupsIfCurrent":{"groupIds":["0F8FAD5B-D9CB-469F-A165-70867728950E"],"previous":["0F8FAD5B-D9CB-469F-A165-70867728950E"],"requestId":"v-requestId"}})"},
    {49, "moveGroupMember", R"({"moveGroupMember":{"groupId":"0F8FAD5B-D9CB-469F-A165-70867728950E","member":{"folder":{"repoId":""}},"requestId":"v-requestId"}})"},
    {49, "moveGroupMember", R"({"moveGroupMember":{"member":{"folder":{"repoId":""}},"requestId":"v-requestId"}})"},
    {50, "readLocalModels", R"({"readLocalModels":{"requestId":"v-requestId"}})"},
    {51, "readSettings", R"({"readSettings":{"requestId":"v-requestId"}})"},
    {52, "updateSettings", R"({"updateSettings":{"changes":[{"key":"","value":{"bool":{"_0":false}}}],"requestId":"v-requestId"}})"},
    {53, "planHooks", R"({"planHooks":{"action":"install","requestId":"v-requestId"}})"},
    {54, "applyHooks", R"({"applyHooks":{"planId":"v-planId","requestId":"v-requestId"}})"},
    {55, "restartHost", R"({"restartHost":{"requestId":"v-requestId"}})"},
    {56, "revokeDevice", R"({"revokeDevice":{"deviceId":"v-deviceId","requestId":"v-requestId"}})"},
    {57, "parkSession", R"({"parkSession":{"requestId":"v-requestId","sessionId":"v-sessionId","until":"2026-12-17T08:20:05Z"}})"},
    {57, "parkSession", R"({"parkSession":{"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {58, "unparkSession", R"({"unparkSession":{"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {59, "archiveSession", R"({"archiveSession":{"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {60, "readBranchDiff", R"({"readBranchDiff":{"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {61, "uploadAttachment", R"({"uploadAttachment":{"chunk":{"data":"","isLast":false,"name":"","offset":0,"totalBytes":0,"uploadId":""},"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {62, "readFile", R"({"readFile":{"request":{"offset":0,"path":""},"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {63, "saveRepositoryAttachment", R"({"saveRepositoryAttachment":{"operationId":"v-operationId","path":"v-path","requestId":"v-requestId","sessionId":"v-sessionId","storedName":"v-storedName","target":{"folder":"","identity":""}}})"},
    {64, "setModel", R"({"setModel":{"change":{"field":"model","interrupt":false,"value":""},"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {65, "liveDraft", R"({"liveDraft":{"draft":{"id":"00000000-0000-0000-0000-000000000000","instance":"00000000-0000-0000-0000-000000000000","seq":0,"text":""},"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {66, "submitLiveDraft", R"({"submitLiveDraft":{"draft":{"id":"00000000-0000-0000-0000-000000000000","instance":"00000000-0000-0000-0000-000000000000","seq":0,"text":""},"interrupt":true,"requestId":"v-requestId","sessionId":"v-sessionId","typed":true}})"},
    {67, "ping", R"({"ping":{"nonce":18446744073709551615}})"},
};

const FrameRow serverRows[] = {
    {0, "sizeEpoch", R"({"sizeEpoch":{"_0":"0F8FAD5B-D9CB-469F-A165-70867728950E"}})"},
    {1, "startOptions", R"({"startOptions":{"_0":{"conversations":[],"path":"","repoId":"","requestId":"","targets":[]}}})"},
    {2, "startResult", R"({"startResult":{"_0":{"requestId":""}}})"},
    {3, "snapshot", R"({"snapshot":{"seq":18446744073709551615,"sessions":[{"agent":"","capabilities":0,"id":"","source":"","state":{"unknown":{}},"statusSource":"heuristic","title":"","updatedAt":"1970-01-01T00:00:00Z"}]}})"},
    {4, "sessionUpdated", R"({"sessionUpdated":{"seq":18446744073709551615,"session":{"agent":"","capabilities":0,"id":"","source":"","state":{"unknown":{}},"statusSource":"heuristic","title":"","updatedAt":"1970-01-01T00:00:00Z"}}})"},
    {5, "sessionRemoved", R"({"sessionRemoved":{"id":"v-id","seq":18446744073709551615}})"},
    {6, "transcript", R"({"transcript":{"entries":[{"id":"","role":"user","text":""}],"replace":true,"sessionId":"v-sessionId"}})"},
    {7, "agentSearch", R"({"agentSearch":{"page":{"enabled":false,"indexLocation":"","results":[]},"requestId":"v-requestId"}})"},
    {8, "approvalPage", R"({"approvalPage":{"bytes":"aGk=","requestId":"v-requestId"}})"},
    {9, "terminalHistory", R"({"terminalHistory":{"page":{"text":""},"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {9, "terminalHistory", R"({"terminalHistory":{"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {10, "screen", R"({"screen":{"_0":{"capturedAt":"1970-01-01T00:00:00Z","sessionId":"","vt":""}}})"},
    {11, "writeResult", R"({"writeResult":{"error":{"code":"refused","message":""},"requestId":"v-requestId"}})"},
    {11, "writeResult", R"({"writeResult":{"requestId":"v-requestId"}})"},
    {12, "error", R"({"error":{"_0":{"code":"refused","message":""}}})"},
    {13, "pong", R"({"pong":{"nonce":18446744073709551615}})"},
    {14, "earnings", R"({"earnings":{"_0":{"activeRepoCount":0,"asOf":"1970-01-01T00:00:00Z","currency":"","currentHourlyRate":0,"daemonReachable":false,"monthAmount":0,"todayAmount":0,"weekAmount":0}}})"},
    {15, "earningsUnsupported", R"({"earningsUnsupported":{"apiVersion":-7}})"},
    {16, "hostStatus", R"({"hostStatus":{"_0":{"asOf":"1970-01-01T00:00:00Z","hostName":""}}})"},
    {17, "pushKey", R"({"pushKey":{"_0":{"id":"","key":""}}})"},
    {18, "pushRoute", R"({"pushRoute":{"_0":{"mode":"direct","registered":false}}})"},
    {19, "codexConversation", R"({"codexConversation":{"page":{"choices":[],"entries":[],"read":{"scope":"00000000-0000-0000-0000-000000000000","sessionId":""}},"requestId":"v-requestId"}})"},
    {20, "subagentTranscript", R"({"subagentTranscript":{"_0":{"entries":[],"sessionId":"","subagentId":""}}})"},
    {21, "todayStats", R"({"todayStats":{"_0":{"agentSeconds":0,"asOf":"1970-01-01T00:00:00Z","dayStart":"1970-01-01T00:00:00Z","neededYou":0,"sessionsActive":0,"workingNow":0}}})"},
    {22, "usageLimits", R"({"usageLimits":{"_0":{"asOf":"1970-01-01T00:00:00Z","windows":[]}}})"},
    {23, "changes", R"({"changes":{"_0":{"capturedAt":"1970-01-01T00:00:00Z","conflicted":false,"files":[],"isDefaultBranch":false,"sessionId":"","totalFiles":0}}})"},
    {24, "pullRequestDetails", R"({"pullRequestDetails":{"badge":{"number":0,"state":"unknown"},"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {24, "pullRequestDetails", R"({"pullRequestDetails":{"requestId":"v-requestId","sessionId":"v-sessionId"}})"},
    {25, "fileDiff", R"({"fileDiff":{"_0":{"binary":false,"lines":[],"path":"","sessionId":"","truncated":false}}})"},
    {26, "repos", R"({"repos":{"_0":{"asOf":"1970-01-01T00:00:00Z","repos":[]}}})"},
    {27, "repoLogo", R"({"repoLogo":{"_0":{"contentType":"","data":"","hash":"","repoId":""}}})"},
    {28, "agentMarks", R"({"agentMarks":{"_0":{}}})"},
    {29, "groups", R"({"groups":{"_0":{"folders":{},"groups":[],"pinnedSessions":{}}}})"},
    {30, "localModels", R"({"localModels":{"_0":[{"models":[],"provider":"ollama","truncated":false}]}})"},
    {31, "settings", R"({"settings":{"_0":{"asOf":"1970-01-01T00:00:00Z","canRestart":false,"devices":[],"hostName":"","pushDone":false,"pushEnabled":false,"pushLimits":false,"pushPreview":false,"restartPending":[],"tools":[],"velmorEnabled":false}}})"},
    {32, "hookPlan", R"({"hookPlan":{"_0":{"action":"install","expiresAt":"1970-01-01T00:00:00Z","files":[],"id":""}}})"},
    {33, "branchDiff", R"({"branchDiff":{"_0":{"baseRef":"","capturedAt":"1970-01-01T00:00:00Z","commits":0,"files":[],"mergeBase":"","sessionId":"","totalFiles":0,"truncated":false}}})"},
    {34, "attachmentStored", R"({"attachmentStored":{"_0":{"byteCount":0,"contentType":"","kind":"unknown","name":"","path":"","requestId":"","sessionId":"","uploadId":""}}})"},
    {35, "fileContent", R"({"fileContent":{"_0":{"contentType":"","data":"","isLast":false,"isThumbnail":false,"kind":"unknown","name":"","offset":0,"path":"","requestId":"","sessionId":"","totalBytes":0,"truncated":false}}})"},
    {36, "streamingText", R"({"streamingText":{"_0":{"complete":false,"sessionId":"","source":"unknown","text":"","truncated":false,"updatedAt":"1970-01-01T00:00:00Z"}}})"},
    {37, "sessionResources", R"({"sessionResources":{"_0":{"asOf":"1970-01-01T00:00:00Z","sessions":{}}}})"},
    {38, "transcriptPage", R"({"transcriptPage":{"_0":{"entries":[],"hasEarlier":false,"requestId":"","sessionId":""}}})"},
    {39, "transcriptUnavailable", R"({"transcriptUnavailable":{"_0":{"error":{"code":"refused","message":""},"sessionId":""}}})"},
};

template <class Frame> void checkRows(std::span<const FrameRow> rows) {
    for (const auto& row : rows) {
        auto frame = WireCoding::decoder().decode<Frame>(row.json);
        ASSERT_TRUE(frame) << row.json << "\n" << frame.error().message();
        EXPECT_EQ(frame->index(), row.index) << row.json;
        EXPECT_EQ(frame->caseName(), row.caseName);
        auto text = WireCoding::wireEncoder().encode(*frame);
        ASSERT_TRUE(text) << row.json;
        EXPECT_EQ(*text, row.json);
    }
}

using test::read;
using test::wire;

TEST(ClientFrame, EveryCaseDecodesFromItsWireTextAndEncodesBackExactly) {
    checkRows<ClientFrame>(clientRows);
    EXPECT_EQ(std::variant_size_v<ClientFrameVariant>, 68u);
}

TEST(ServerFrame, EveryCaseDecodesFromItsWireTextAndEncodesBackExactly) {
    checkRows<ServerFrame>(serverRows);
    EXPECT_EQ(std::variant_size_v<ServerFrameVariant>, 40u);
}

TEST(ClientFrame, ExamplesBuildTheExactText) {
    EXPECT_EQ(wire(ClientFrame{clientframe::sendText{"r1", "s1", "hello"}}),
              R"({"sendText":{"requestId":"r1","sessionId":"s1","text":"hello"}})");
    EXPECT_EQ(wire(ClientFrame{clientframe::ping{42}}), R"({"ping":{"nonce":42}})");
    EXPECT_EQ(wire(ClientFrame{clientframe::viewing{}}), R"({"viewing":{}})");
    EXPECT_EQ(wire(ClientFrame{clientframe::commit{"r", "s", "m", {}, false}}),
              R"({"commit":{"confirmDefaultBranch":false,"message":"m","paths":[],"requestId":"r","sessionId":"s"}})");
    EXPECT_EQ(wire(ClientFrame{clientframe::readTranscriptPage{"r", "s", std::nullopt}}),
              R"({"readTranscriptPage":{"requestId":"r","sessionId":"s"}})");
}

TEST(ClientFrame, DecodesOptionalAndExtraMembersAsThePartSays) {
    auto viewing = read<ClientFrame>(R"({"viewing":{"sessionId":null,"focusedTerminal":"t"}})");
    ASSERT_TRUE(viewing);
    EXPECT_EQ(*viewing, ClientFrame{(clientframe::viewing{std::nullopt, "t"})});

    auto ping = read<ClientFrame>(R"({"ping":{"nonce":7},"extra":true})");
    ASSERT_TRUE(ping);
    EXPECT_EQ(*ping, ClientFrame{clientframe::ping{7}});

    auto sendText = read<ClientFrame>(R"({"sendText":{"requestId":"r","sessionId":"s","text":"t","extra":1}})");
    ASSERT_TRUE(sendText);
    EXPECT_EQ(wire(*sendText), R"({"sendText":{"requestId":"r","sessionId":"s","text":"t"}})");

    auto maxNonce = read<ClientFrame>(R"({"ping":{"nonce":18446744073709551615}})");
    ASSERT_TRUE(maxNonce);
    EXPECT_EQ(std::get<clientframe::ping>(*maxNonce).nonce, 18446744073709551615ull);

    auto hello = read<ClientFrame>(R"({"hello":{"_0":{"protocolVersion":1,"deviceId":"d"}}})");
    ASSERT_TRUE(hello);
    EXPECT_EQ(std::get<clientframe::hello>(*hello)._0.deviceId, "d");
}

TEST(ClientFrame, RefusesWhatThePartRefuses) {
    using K = DecodingError::Kind;
    struct Case {
        const char* json;
        K kind;
    } cases[] = {
        {R"({})", K::typeMismatch},
        {R"({"ping":{"nonce":1},"unsubscribe":{"sessionId":"a"}})", K::typeMismatch},
        {R"({"Ping":{"nonce":1}})", K::typeMismatch},
        {R"({"subscribe":{"sessionId":"a","transcript":true}})", K::keyNotFound},
        {R"({"subscribe":{"sessionId":"a","transcript":1,"screen":true}})", K::typeMismatch},
        {R"({"ping":{"nonce":-1}})", K::dataCorrupted},
        {R"({"ping":{"nonce":1.5}})", K::dataCorrupted},
        {R"({"ping":{"nonce":"1"}})", K::typeMismatch},
        {R"({"ping":[]})", K::typeMismatch},
        {R"({"hello":{"protocolVersion":1,"deviceId":"d"}})", K::keyNotFound},
        {R"({"cancelResumeClaim":{"requestId":"r","claimId":"0F8FAD5B-D9CB-469F-A165-70867728950E"}})", K::keyNotFound},
        {R"({"cancelResumeClaim":{"requestId":"r","claimID":"not-a-uuid"}})", K::dataCorrupted},
        {R"({"registerPushToken":{"token":"t","environment":"Sandbox"}})", K::dataCorrupted},
        {R"({"commit":{"requestId":"r","sessionId":"s","message":"m","paths":[]}})", K::keyNotFound},
        {R"({"readApprovalPage":{"requestId":"r","sessionId":"s","permissionId":"p","digest":"d","offset":9223372036854775808}})", K::dataCorrupted},
        {R"({"sendText":{"requestId":null,"sessionId":"s","text":"t"}})", K::valueNotFound},
        {R"([])", K::typeMismatch},
    };
    for (const auto& c : cases) {
        auto r = read<ClientFrame>(c.json);
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().kind, c.kind) << c.json << ": " << r.error().message();
    }
    auto twoKeys = read<ClientFrame>(R"({"ping":{"nonce":1},"unsubscribe":{"sessionId":"a"}})");
    EXPECT_EQ(twoKeys.error().debugDescription, "Invalid number of keys found, expected one.");
}

TEST(ClientFrame, EqualityTellsTerminalInstancesApart) {
    auto instance = UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    ClientFrame a{clientframe::sendKey{"r", "s", {}, instance}};
    ClientFrame b{clientframe::sendKey{"r", "s", {}, std::nullopt}};
    EXPECT_NE(a, b);
}

TEST(ClientFrame, RequestIdComesFromTheFrameOrTheUndecodableText) {
    EXPECT_EQ((ClientFrame{clientframe::sendText{"r1", "s", "t"}}.requestId()), "r1");
    EXPECT_EQ(ClientFrame{clientframe::ping{1}}.requestId(), std::nullopt);
    EXPECT_EQ(ClientFrame::requestIdInUndecodable(R"({"sendText":{"requestId":"r9","text":5}})"), "r9");
    EXPECT_EQ(ClientFrame::requestIdInUndecodable("not json"), std::nullopt);
}

TEST(ServerFrame, DecodesOptionalFieldsAndRefusesMissingRequiredOnes) {
    auto written = read<ServerFrame>(R"({"writeResult":{"requestId":"r","error":null}})");
    ASSERT_TRUE(written);
    EXPECT_EQ(wire(*written), R"({"writeResult":{"requestId":"r"}})");
    EXPECT_TRUE(read<ServerFrame>(R"({"pullRequestDetails":{"requestId":"r","sessionId":"s"}})"));
    EXPECT_TRUE(read<ServerFrame>(R"({"terminalHistory":{"requestId":"r","sessionId":"s"}})"));
    auto models = read<ServerFrame>(R"({"localModels":{"_0":[]}})");
    ASSERT_TRUE(models);
    EXPECT_TRUE(std::get<serverframe::localModels>(*models)._0.empty());

    using K = DecodingError::Kind;
    struct Case {
        const char* json;
        K kind;
    } cases[] = {
        {R"({"transcript":{"sessionId":"s","entries":[]}})", K::keyNotFound},
        {R"({"sessionRemoved":{"id":"s"}})", K::keyNotFound},
        {R"({"pong":{"nonce":-1}})", K::dataCorrupted},
        {R"({"localModels":[]})", K::typeMismatch},
        {R"({})", K::typeMismatch},
        {R"({"pong":{"nonce":1},"sessionRemoved":{"id":"s","seq":2}})", K::typeMismatch},
        {R"({"Pong":{"nonce":1}})", K::typeMismatch},
        {R"({"sizeEpoch":{"_0":"nope"}})", K::dataCorrupted},
        {R"({"approvalPage":{"requestId":"r","bytes":"a"}})", K::dataCorrupted},
        {R"({"earningsUnsupported":{"apiVersion":"2"}})", K::typeMismatch},
    };
    for (const auto& c : cases) {
        auto r = read<ServerFrame>(c.json);
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().kind, c.kind) << c.json << ": " << r.error().message();
    }
    auto extra = read<ServerFrame>(R"({"pong":{"nonce":1},"extra":true})");
    ASSERT_TRUE(extra);
}

TEST(ServerFrame, ExamplesAndSequenceNumbers) {
    EXPECT_EQ(wire(ServerFrame{serverframe::pong{42}}), R"({"pong":{"nonce":42}})");
    EXPECT_EQ(wire(ServerFrame{serverframe::sessionRemoved{1042, "a1"}}), R"({"sessionRemoved":{"id":"a1","seq":1042}})");
    EXPECT_EQ(wire(ServerFrame{serverframe::writeResult{"r7", std::nullopt}}), R"({"writeResult":{"requestId":"r7"}})");
    EXPECT_EQ(wire(ServerFrame{serverframe::localModels{}}), R"({"localModels":{"_0":[]}})");

    EXPECT_EQ((ServerFrame{serverframe::snapshot{0, {}}}.seq()), 0u);
    EXPECT_EQ((ServerFrame{serverframe::sessionRemoved{5, "x"}}.seq()), 5u);
    EXPECT_EQ(ServerFrame{serverframe::pong{9}}.seq(), std::nullopt);

    SessionSummary row;
    row.id = "s";
    EXPECT_NE((ServerFrame{serverframe::sessionUpdated{1, row}}), (ServerFrame{serverframe::sessionUpdated{2, row}}));
    WireError error;
    EXPECT_NE((ServerFrame{serverframe::writeResult{"r", error}}), (ServerFrame{serverframe::writeResult{"r", std::nullopt}}));
}

TEST(ServerFrame, CompactPullRequestsTouchesOnlySessionRowsWithBadges) {
    PullRequestBadge badge;
    badge.number = 12;
    badge.title = "Fix";
    badge.checkRuns = std::vector<PullRequestCICheck>{PullRequestCICheck{}};
    badge.metadata = PullRequestMetadata{};
    SessionSummary withBadge;
    withBadge.id = "a";
    withBadge.inboxRow = InboxRow{std::nullopt, std::nullopt, badge};
    SessionSummary without;
    without.id = "b";

    ServerFrame snapshot{serverframe::snapshot{3, {withBadge, without}}};
    auto compact = snapshot.withCompactPullRequests();
    const auto& rows = std::get<serverframe::snapshot>(compact).sessions;
    const auto& compacted = *rows[0].inboxRow->pullRequest;
    EXPECT_EQ(compacted.number, 12);
    EXPECT_EQ(compacted.title, "Fix");
    EXPECT_FALSE(compacted.checkRuns);
    EXPECT_FALSE(compacted.metadata);
    EXPECT_EQ(compacted.detailsAvailable, true);
    EXPECT_EQ(rows[1], without);

    ServerFrame updated{serverframe::sessionUpdated{4, withBadge}};
    EXPECT_EQ(std::get<serverframe::sessionUpdated>(updated.withCompactPullRequests()).session.inboxRow->pullRequest,
              compacted);
    ServerFrame pong{serverframe::pong{1}};
    EXPECT_EQ(pong.withCompactPullRequests(), pong);
}

}  // namespace
}  // namespace nuvik
