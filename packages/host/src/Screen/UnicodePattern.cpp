#include "Screen/UnicodePattern.hpp"

#include <climits>
#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace nuvik::host {
namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    // Ill-formed sequences become U+FFFD; ICU's lengths are 32-bit.
    text = text.substr(0, static_cast<std::size_t>(INT32_MAX));
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

enum class Anchor { whole, prefix };

}  // namespace

struct UnicodePattern::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;

    // The matcher keeps a reference to `input`, which must outlive it.
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
        if (U_FAILURE(status)) return nullptr;
        return m;
    }

    std::optional<Captures> match(std::string_view text, Anchor anchor) const {
        const icu::UnicodeString input = fromUTF8(text);
        auto m = matcher(input);
        if (!m) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        const bool found = anchor == Anchor::whole ? m->matches(status) : m->lookingAt(status);
        // A matcher that gives up (its stack or time limit) finds nothing.
        if (U_FAILURE(status) || !found) return std::nullopt;
        Captures captures;
        for (std::int32_t group = 0; group <= m->groupCount(); ++group) {
            const std::int32_t start = m->start(group, status);
            if (U_FAILURE(status) || start < 0) {
                status = U_ZERO_ERROR;
                captures.emplace_back(std::nullopt);
                continue;
            }
            captures.emplace_back(toUTF8(m->group(group, status)));
        }
        return captures;
    }
};

UnicodePattern::UnicodePattern(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    compiled_->pattern.reset(icu::RegexPattern::compile(fromUTF8(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !compiled_->pattern) throw std::logic_error("a screen pattern does not compile");
}

UnicodePattern::~UnicodePattern() = default;

std::optional<UnicodePattern::Captures> UnicodePattern::wholeMatch(std::string_view text) const {
    return compiled_->match(text, Anchor::whole);
}

std::optional<UnicodePattern::Captures> UnicodePattern::prefixMatch(std::string_view text) const {
    return compiled_->match(text, Anchor::prefix);
}

bool UnicodePattern::matchesSomewhere(std::string_view text) const {
    const icu::UnicodeString input = fromUTF8(text);
    auto m = compiled_->matcher(input);
    if (!m) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m->find(status);
    return U_SUCCESS(status) && found;
}

std::vector<std::string> UnicodePattern::split(std::string_view text) const {
    const icu::UnicodeString input = fromUTF8(text);
    std::vector<std::string> pieces;
    auto keep = [&](std::int32_t from, std::int32_t to) {
        if (to > from) pieces.push_back(toUTF8(input.tempSubStringBetween(from, to)));
    };
    auto m = compiled_->matcher(input);
    if (!m) {
        keep(0, input.length());
        return pieces;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t from = 0;
    while (m->find(status) && U_SUCCESS(status)) {
        const std::int32_t start = m->start(status);
        const std::int32_t end = m->end(status);
        if (U_FAILURE(status)) break;
        // An empty match separates nothing.
        if (end == start) continue;
        keep(from, start);
        from = end;
    }
    keep(from, input.length());
    return pieces;
}

}  // namespace nuvik::host
