#pragma once
// Remembers, per session, the dialog of the last screen text parsed, so a
// source that reads many screens on every pass parses only changed ones.
// Entries live two passes: one not used in a pass is dropped at the end of
// the next. A plain value owned by one source; no locking.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ScreenDialogs/ScreenDialog.hpp"

namespace nuvik::host {

struct ScreenParseCache {
    using Parse = std::function<std::optional<ScreenDialog>(std::string_view)>;

    struct Entry {
        std::array<std::uint8_t, 32> digest{};  // SHA-256 of the screen text
        std::optional<ScreenDialog> dialog;     // none is remembered too
    };

    std::map<std::string, Entry, std::less<>> previous;  // the last completed pass
    std::map<std::string, Entry, std::less<>> current;   // the pass under way

    // The dialog of this screen: from memory while the text is unchanged,
    // else from `parse` (ScreenDialog::parse when not given).
    std::optional<ScreenDialog> dialog(std::string_view sessionId, std::string_view screen);
    std::optional<ScreenDialog> dialog(std::string_view sessionId, std::string_view screen, const Parse& parse);

    // The owner's turnover at the end of each complete pass over its sessions.
    void finishPass();
};

}  // namespace nuvik::host
