#pragma once
// Codex threads of a session's working directory: the read a client sends and
// the page the host answers with.
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik {

// Without a thread, a read asks for the list of threads; with one, for its entries.
struct CodexConversationRead {
    std::string sessionId;
    UUID scope;
    std::optional<UUID> thread;

    bool operator==(const CodexConversationRead&) const = default;
};
BOOST_DESCRIBE_STRUCT(CodexConversationRead, (), (sessionId, scope, thread))
NUVIK_WIRE_CODABLE(CodexConversationRead);

struct CodexConversationChoice {
    UUID id;
    std::string title;
    Date updatedAt{};

    bool operator==(const CodexConversationChoice&) const = default;
};
BOOST_DESCRIBE_STRUCT(CodexConversationChoice, (), (id, title, updatedAt))
NUVIK_WIRE_CODABLE(CodexConversationChoice);

struct CodexConversationPage {
    using Choice = CodexConversationChoice;

    // The read this page answers.
    CodexConversationRead read;
    std::vector<Choice> choices;
    std::vector<TranscriptEntry> entries;

    bool operator==(const CodexConversationPage&) const = default;
};
BOOST_DESCRIBE_STRUCT(CodexConversationPage, (), (read, choices, entries))
NUVIK_WIRE_CODABLE(CodexConversationPage);

}  // namespace nuvik
