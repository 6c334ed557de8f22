#pragma once
// Failures of reading and writing wire JSON.
#include <string>
#include <vector>

namespace nuvik {

// Keys and array positions from the top of the document down to a value.
struct CodingPathElement {
    static constexpr std::size_t noIndex = static_cast<std::size_t>(-1);
    std::string key;                // empty for an array position
    std::size_t index = noIndex;    // set for an array position
    bool operator==(const CodingPathElement&) const = default;
};
using CodingPath = std::vector<CodingPathElement>;

// "frames[0].payload" form, for messages and tests.
std::string describePath(const CodingPath& path);

struct DecodingError {
    enum class Kind { typeMismatch, keyNotFound, valueNotFound, dataCorrupted };
    Kind kind;
    CodingPath codingPath;
    std::string debugDescription;

    // One line: the kind, the path and the description.
    std::string message() const;
    bool operator==(const DecodingError&) const = default;
};

struct EncodingError {
    CodingPath codingPath;
    std::string debugDescription;

    std::string message() const;
    bool operator==(const EncodingError&) const = default;
};

}  // namespace nuvik
