#pragma once
// The host's private secrets store: one owner-only file per item at
// <root>/<service>/<account>, in owner-only folders, never reached through a
// symbolic link. Items are written whole or not at all.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::host {

// Never carries the secret itself.
struct KeychainError {
    std::string message;
    bool operator==(const KeychainError&) const = default;
};

class Keychain {
public:
    enum class Insertion { added, duplicate };

    // Secrets larger than this are refused; items are keys and tokens.
    static constexpr std::size_t maxItemBytes = 64 * 1024;

    // `create` false: a missing root is an error rather than made on demand
    // (a store at a chosen location that is not there).
    explicit Keychain(std::filesystem::path root, bool create = true);

    // The store of a data directory: "<data>/keychain".
    static std::filesystem::path defaultRoot(const std::filesystem::path& dataDirectory);

    const std::filesystem::path& root() const { return root_; }

    // None when the item does not exist.
    std::expected<std::optional<std::string>, KeychainError> read(std::string_view service,
                                                                 std::string_view account) const;
    // Stores the secret unless the item exists; an existing item stays as it is.
    std::expected<Insertion, KeychainError> insertIfAbsent(std::string_view service, std::string_view account,
                                                           std::string_view secret) const;
    // Deleting a missing item succeeds.
    std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) const;

private:
    std::filesystem::path root_;
    bool create_;
};

}  // namespace nuvik::host
