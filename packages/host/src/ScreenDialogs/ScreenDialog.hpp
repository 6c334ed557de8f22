#pragma once
// A dialog that an agent shows only on its terminal screen: a few context
// lines and a numbered list of choices, one of them marked as selected (a
// permission prompt, or a multiple-choice question). Recognition is a pure
// function of the screen's plain text (escape sequences already removed); a
// recognised dialog becomes a screen-only permission request that a client
// may answer only with its refusal choice.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nuvik/coding/WireValues.hpp"

namespace nuvik {
struct PermissionRequest;
struct PermissionDecision;
struct WireError;
enum class TerminalKey;
}  // namespace nuvik

namespace nuvik::host {

struct ScreenDialog {
    static constexpr std::string_view toolName = "Screen";
    static constexpr std::size_t maxLabelCharacters = 120;
    static constexpr std::array<std::string_view, 3> markers = {"❯", "›", "▶"};

    std::optional<std::string> question;   // the last context line, cut
    std::vector<std::string> choices;      // labels in screen order, cut
    std::optional<std::string> questionHeader;
    std::optional<std::string> questionLines;  // only for a multiple-choice question
    std::vector<std::string> optionDetails;    // one per choice, "" when none
    std::size_t selectedIndex = 0;
    std::string context;                       // digest of the context lines
    std::optional<std::string> completeDetail; // the whole dialog as evidence
    std::optional<std::string> refusalChoice;  // uncut label of the refusing choice

    bool operator==(const ScreenDialog&) const = default;

    // The dialog on the screen, or none. No dialog is reported while the
    // agent shows a working line.
    static std::optional<ScreenDialog> parse(std::string_view screen);

    // True when a dialog owns the terminal's input line, working line or not,
    // or a confirmation line is visible.
    static bool blocksTerminalInput(std::string_view screen);

    // First 8 bytes of the SHA-256 of the text, as 16 lower-case hex digits.
    static std::string digest(std::string_view text);

    // The complete command dialog at the bottom of the screen, or none when
    // its shape is not an exact known one or any part may be hidden.
    static std::optional<std::string> completeEvidence(std::string_view screen, const std::vector<std::string>& options);

    // "screen-" and the SHA-256 of the dialog's canonical text.
    std::string id() const;

    // The dialog as a screen-only request; `id` replaces the dialog's own id.
    PermissionRequest permissionRequest(Date askedAt, std::optional<std::string> id = std::nullopt) const;

    // The digit that answers the dialog on screen: only an answer naming the
    // refusal choice has one. Any other choice is refused (it must be approved
    // on the Mac); none when the decision names no choice.
    std::expected<std::optional<TerminalKey>, WireError> key(const PermissionDecision& decision) const;

private:
    struct Option {
        std::size_t line = 0;
        int key = 0;
        std::string label;
        bool marked = false;
    };

    static std::optional<ScreenDialog> parse(std::string_view screen, bool checkingInput);
    static std::string clean(std::string_view line);
    static std::optional<std::string> refusal(const std::vector<Option>& options,
                                              const std::optional<std::string>& question,
                                              const std::vector<std::string>& lines);
    static bool border(std::string_view line, std::string_view left, std::string_view right);
    PermissionRequest screenEvidence(Date askedAt, std::optional<std::string> id) const;
};

}  // namespace nuvik::host
