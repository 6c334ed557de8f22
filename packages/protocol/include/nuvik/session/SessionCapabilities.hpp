#pragma once
// What a client may do with a session: an option set over a signed 64-bit
// raw value, coded as that integer. Bits without a member are kept as they
// came, so a newer host's bits survive an older client.
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

class SessionCapabilities {
public:
    constexpr SessionCapabilities() = default;
    constexpr explicit SessionCapabilities(std::int64_t rawValue) : rawValue_(rawValue) {}
    constexpr SessionCapabilities(std::initializer_list<SessionCapabilities> members) {
        for (auto m : members) rawValue_ |= m.rawValue_;
    }

    static const SessionCapabilities readScreen;
    static const SessionCapabilities readTranscript;
    static const SessionCapabilities sendText;
    static const SessionCapabilities sendKeys;
    static const SessionCapabilities answerPermission;
    static const SessionCapabilities resize;
    static const SessionCapabilities readTerminalHistory;
    static const SessionCapabilities liveDraft;
    static const SessionCapabilities park;
    static const SessionCapabilities readTranscriptPages;
    static const SessionCapabilities storeAttachmentInRepository;
    static const SessionCapabilities sendQueuedNow;
    static const SessionCapabilities switchModel;

    constexpr std::int64_t rawValue() const { return rawValue_; }
    constexpr bool isEmpty() const { return rawValue_ == 0; }
    // Every bit of `other` is set here (true for the empty set).
    constexpr bool contains(SessionCapabilities other) const { return (rawValue_ & other.rawValue_) == other.rawValue_; }
    constexpr bool isSubset(SessionCapabilities of) const { return of.contains(*this); }
    constexpr bool isDisjoint(SessionCapabilities with) const { return (rawValue_ & with.rawValue_) == 0; }
    constexpr void insert(SessionCapabilities other) { rawValue_ |= other.rawValue_; }
    constexpr void remove(SessionCapabilities other) { rawValue_ &= ~other.rawValue_; }

    friend constexpr SessionCapabilities operator|(SessionCapabilities a, SessionCapabilities b) {
        return SessionCapabilities(a.rawValue_ | b.rawValue_);
    }
    friend constexpr SessionCapabilities operator&(SessionCapabilities a, SessionCapabilities b) {
        return SessionCapabilities(a.rawValue_ & b.rawValue_);
    }
    friend constexpr SessionCapabilities operator^(SessionCapabilities a, SessionCapabilities b) {
        return SessionCapabilities(a.rawValue_ ^ b.rawValue_);
    }
    // Subtraction: the bits of `a` that `b` lacks.
    friend constexpr SessionCapabilities operator-(SessionCapabilities a, SessionCapabilities b) {
        return SessionCapabilities(a.rawValue_ & ~b.rawValue_);
    }
    constexpr SessionCapabilities& operator|=(SessionCapabilities o) { rawValue_ |= o.rawValue_; return *this; }
    constexpr SessionCapabilities& operator&=(SessionCapabilities o) { rawValue_ &= o.rawValue_; return *this; }
    constexpr SessionCapabilities& operator^=(SessionCapabilities o) { rawValue_ ^= o.rawValue_; return *this; }
    constexpr SessionCapabilities& operator-=(SessionCapabilities o) { rawValue_ &= ~o.rawValue_; return *this; }

    constexpr bool operator==(const SessionCapabilities&) const = default;

private:
    std::int64_t rawValue_ = 0;
};

inline constexpr SessionCapabilities SessionCapabilities::readScreen{std::int64_t{1}};
inline constexpr SessionCapabilities SessionCapabilities::readTranscript{std::int64_t{2}};
inline constexpr SessionCapabilities SessionCapabilities::sendText{std::int64_t{4}};
inline constexpr SessionCapabilities SessionCapabilities::sendKeys{std::int64_t{8}};
inline constexpr SessionCapabilities SessionCapabilities::answerPermission{std::int64_t{16}};
inline constexpr SessionCapabilities SessionCapabilities::resize{std::int64_t{32}};
inline constexpr SessionCapabilities SessionCapabilities::readTerminalHistory{std::int64_t{64}};
inline constexpr SessionCapabilities SessionCapabilities::liveDraft{std::int64_t{128}};
inline constexpr SessionCapabilities SessionCapabilities::park{std::int64_t{1} << 16};
inline constexpr SessionCapabilities SessionCapabilities::readTranscriptPages{std::int64_t{1} << 17};
inline constexpr SessionCapabilities SessionCapabilities::storeAttachmentInRepository{std::int64_t{1} << 18};
inline constexpr SessionCapabilities SessionCapabilities::sendQueuedNow{std::int64_t{1} << 19};
inline constexpr SessionCapabilities SessionCapabilities::switchModel{std::int64_t{1} << 20};

NUVIK_WIRE_CODABLE(SessionCapabilities);

}  // namespace nuvik

template <> struct std::hash<nuvik::SessionCapabilities> {
    std::size_t operator()(nuvik::SessionCapabilities c) const noexcept { return std::hash<std::int64_t>{}(c.rawValue()); }
};
