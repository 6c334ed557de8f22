#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::keeper {

// The history store that all keepers of a user share: eight slot files of at
// most 32 KiB in one private directory, indexed by an extended attribute of
// that directory, changed only under the directory's lock. A live keeper
// proves itself by a one-byte record lock at its process id in slot file 0.
class HistoryStore {
public:
    static constexpr std::size_t slotCount = 8;
    static constexpr std::size_t slotBytes = 32768;
    static constexpr std::size_t indexBytes = 200;
    static constexpr std::size_t maximumOwnedSlots = 4;
    static constexpr std::size_t readLimit = 131072;
    static constexpr int lockTries = 100;
    static constexpr const char* attributeName = "user.org.nuvik.rezoze.history.v1";
    static constexpr const char* slotNameFormat = "nuvik-history-v1-%d";

    struct Slot {
        std::uint64_t inode = 0;
        std::uint64_t sequence = 0;  // 0 = free
        std::uint32_t used = 0;
        std::int32_t owner = 0;
        bool operator==(const Slot&) const = default;
    };
    struct Index {
        std::uint64_t rootInode = 0;
        std::array<Slot, slotCount> slots{};
        std::array<std::uint8_t, indexBytes> encode() const;
        static Index decode(const std::uint8_t* bytes);
        bool consistent() const;
        bool operator==(const Index&) const = default;
    };

    enum class Role { writer, reader };
    enum class SpillResult { written, busy, failed };

    // Opens the store at `root` for this keeper (creating it in an empty
    // private directory), clears the slots of keepers that are gone, and takes
    // this keeper's liveness lock. Null when the store cannot be used.
    static std::unique_ptr<HistoryStore> openWriter(const char* root);

    // The stored history of the live keeper `pid`, or absent on any failure.
    static std::optional<std::string> read(const char* root, pid_t pid);

    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Writes whole rows (each ending in LF, together at most 32 KiB) into this
    // keeper's slots.
    SpillResult spill(std::string_view rows);

    // Frees this keeper's slots and closes the store (dropping the liveness lock).
    void close();

    const Index& index() const { return index_; }

private:
    HistoryStore(std::string root, Role role);

    static std::unique_ptr<HistoryStore> open(const char* root, Role role);
    bool lockRoot(int tries);
    void unlockRoot();
    bool readIndex();
    bool writeIndex();
    bool validateRoot();
    bool validateSlot(std::size_t slot);
    bool validateAll();
    bool create();
    bool openSlot(std::size_t slot);
    bool clearSlot(std::size_t slot);
    bool livenessHeld(std::int32_t owner);
    void closeDescriptors();

    std::string root_;
    Role role_;
    pid_t pid_ = 0;
    int rootFd_ = -1;
    std::array<int, slotCount> slotFds_;
    dev_t rootDevice_ = 0;
    Index index_{};
};

// `nuvik-keeper --read-history REZOZE_PID`: prints the keeper's stored
// history to `out`. Returns the exit status: 0, 1 on failure, 2 for a
// malformed REZOZE_PID.
int readHistoryCommand(std::string_view pidArgument, const char* root, int out);

// Prints the stored history of the live keeper `pid` (already parsed, above 0).
int printStoredHistory(pid_t pid, const char* root, int out);

// REZOZE_PID: decimal with an optional sign and underscores between digits,
// within the signed 32-bit range.
std::optional<std::int32_t> parseKeeperPid(std::string_view text);

}  // namespace nuvik::keeper
