#include "nuvik/frames/ServerFrame.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_ENVELOPE(ServerFrame)

std::string_view ServerFrame::caseName() const {
    return std::visit([](const auto& c) { return std::remove_cvref_t<decltype(c)>::wireCase; },
                      static_cast<const ServerFrameVariant&>(*this));
}

std::optional<std::uint64_t> ServerFrame::seq() const {
    if (const auto* f = std::get_if<serverframe::snapshot>(this)) return f->seq;
    if (const auto* f = std::get_if<serverframe::sessionUpdated>(this)) return f->seq;
    if (const auto* f = std::get_if<serverframe::sessionRemoved>(this)) return f->seq;
    return std::nullopt;
}

static void compactBadge(SessionSummary& row) {
    if (row.inboxRow && row.inboxRow->pullRequest)
        row.inboxRow->pullRequest = compactPullRequest(*row.inboxRow->pullRequest);
}

ServerFrame ServerFrame::withCompactPullRequests() const {
    ServerFrame copy = *this;
    if (auto* f = std::get_if<serverframe::snapshot>(&copy)) {
        for (auto& row : f->sessions) compactBadge(row);
    } else if (auto* f = std::get_if<serverframe::sessionUpdated>(&copy)) {
        compactBadge(f->session);
    }
    return copy;
}

}  // namespace nuvik
