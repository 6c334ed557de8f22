#pragma once
// A compiled regular expression over Unicode text (ICU's syntax: \s, \d and
// character classes are Unicode-aware, \X is one user-perceived character).
// A pattern is immutable once built, and each call matches with its own
// matcher, so one process-wide instance serves every thread without a lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::host {

class UnicodePattern {
public:
    // Index 0 is the whole match, then each capture group; a group that took
    // no part in the match is absent.
    using Captures = std::vector<std::optional<std::string>>;

    // An invalid pattern is a programming error and throws std::logic_error.
    explicit UnicodePattern(std::string_view pattern);
    ~UnicodePattern();
    UnicodePattern(const UnicodePattern&) = delete;
    UnicodePattern& operator=(const UnicodePattern&) = delete;

    // A match spanning the whole text.
    std::optional<Captures> wholeMatch(std::string_view text) const;
    // A match that begins at the start of the text.
    std::optional<Captures> prefixMatch(std::string_view text) const;
    // A match anywhere.
    bool matchesSomewhere(std::string_view text) const;
    // The pieces between the matches, empty ones left out.
    std::vector<std::string> split(std::string_view text) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace nuvik::host
