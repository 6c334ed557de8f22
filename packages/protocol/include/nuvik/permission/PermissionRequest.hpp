#pragma once
// A prompt on which an agent waits for the user (a tool use or a question
// with choices), the user's answer, and the rule that decides whether an
// answer may reach the agent.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/approval/ApprovalEvidence.hpp"
#include "nuvik/session/SessionState.hpp"

namespace nuvik {

struct PermissionDecisionAllow {
    static constexpr std::string_view wireCase = "allow";
    bool operator==(const PermissionDecisionAllow&) const = default;
};
BOOST_DESCRIBE_STRUCT(PermissionDecisionAllow, (), ())

struct PermissionDecisionDeny {
    static constexpr std::string_view wireCase = "deny";
    std::optional<std::string> message;
    bool operator==(const PermissionDecisionDeny&) const = default;
};
BOOST_DESCRIBE_STRUCT(PermissionDecisionDeny, (), (message))

// One of the offered choices.
struct PermissionDecisionAnswer {
    static constexpr std::string_view wireCase = "answer";
    std::string _0;
    bool operator==(const PermissionDecisionAnswer&) const = default;
};
BOOST_DESCRIBE_STRUCT(PermissionDecisionAnswer, (), (_0))

// The user's own words.
struct PermissionDecisionCustomAnswer {
    static constexpr std::string_view wireCase = "customAnswer";
    std::string _0;
    bool operator==(const PermissionDecisionCustomAnswer&) const = default;
};
BOOST_DESCRIBE_STRUCT(PermissionDecisionCustomAnswer, (), (_0))

struct PermissionDecision : std::variant<PermissionDecisionAllow, PermissionDecisionDeny, PermissionDecisionAnswer,
                                         PermissionDecisionCustomAnswer> {
    using variant::variant;
};
NUVIK_WIRE_CODABLE(PermissionDecision);

struct PermissionRequest {
    enum class Kind { toolUse, question };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, toolUse, question)

    struct Question {
        std::string header;
        std::string text;
        std::vector<std::string> descriptions;  // one per choice, in choice order
        bool offersChat = false;                // free conversation besides the choices
        bool operator==(const Question&) const = default;
        BOOST_DESCRIBE_CLASS(Question, (), (header, text, descriptions, offersChat), (), ())
    };

    // The tool name of a prompt read from the visible terminal screen.
    static constexpr std::string_view screenTool = "Screen";
    // Most UTF-8 bytes of a custom answer.
    static constexpr std::size_t maxCustomAnswerBytes = 32'768;

    std::optional<Question> question;
    std::string id;
    Kind kind = Kind::toolUse;
    std::string tool;
    std::string summary;
    std::string detail;
    std::vector<std::string> choices;  // in the agent's order
    std::optional<bool> evidenceComplete;  // absent counts as not complete
    std::optional<std::string> refusalChoice;
    std::optional<ApprovalEvidence> pages;  // set afterwards by whoever holds the evidence
    Date askedAt{};

    static PermissionRequest make(std::string id, Kind kind, std::string tool, std::string summary, std::string detail,
                                  std::vector<std::string> choices, Date askedAt,
                                  std::optional<bool> evidenceComplete = std::nullopt,
                                  std::optional<std::string> refusalChoice = std::nullopt,
                                  std::optional<Question> question = std::nullopt);

    // Whether `decision` may answer this request, given the evidence digest
    // the answering client has read to its end (if any). Never fails.
    bool permits(const PermissionDecision& decision, std::optional<std::string_view> reviewedDigest) const;

    // True unless evidenceComplete is true.
    bool requiresMacReview() const { return evidenceComplete != true; }
    bool isScreenDialog() const { return kind == Kind::question && tool == screenTool; }

    bool operator==(const PermissionRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(PermissionRequest, (),
                      (question, id, kind, tool, summary, detail, choices, evidenceComplete, refusalChoice, pages,
                       askedAt))
NUVIK_WIRE_CODABLE(PermissionRequest::Question);
NUVIK_WIRE_RAW_ENUM_CODABLE(PermissionRequest::Kind);
NUVIK_WIRE_CODABLE(PermissionRequest);

// A session row waits on a permission: a request is attached, or its state
// says so even without one. Input paths refuse typing into such a session.
bool isPermissionPending(const std::optional<PermissionRequest>& pendingPermission, const SessionState& state);

}  // namespace nuvik
