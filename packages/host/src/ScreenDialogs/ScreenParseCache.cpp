#include "ScreenDialogs/ScreenParseCache.hpp"

#include "Text/TextChecks.hpp"

namespace nuvik::host {

std::optional<ScreenDialog> ScreenParseCache::dialog(std::string_view sessionId, std::string_view screen) {
    return dialog(sessionId, screen, [](std::string_view text) { return ScreenDialog::parse(text); });
}

std::optional<ScreenDialog> ScreenParseCache::dialog(std::string_view sessionId, std::string_view screen,
                                                     const Parse& parse) {
    const auto digest = TextChecks::sha256(screen);
    if (auto it = current.find(sessionId); it != current.end()) {
        if (it->second.digest == digest) return it->second.dialog;
    } else if (auto old = previous.find(sessionId); old != previous.end() && old->second.digest == digest) {
        // Carried forward, so it survives the next turnover; the old generation stays as it was.
        current.emplace(std::string(sessionId), old->second);
        return old->second.dialog;
    }
    Entry entry{digest, parse(screen)};
    auto result = entry.dialog;
    current.insert_or_assign(std::string(sessionId), std::move(entry));
    return result;
}

void ScreenParseCache::finishPass() {
    previous = std::move(current);
    current.clear();
}

}  // namespace nuvik::host
