#pragma once
// The append-only record of the writes clients ask the host to run, in
// "audit.jsonl" of the data directory. Before a client write runs, its intent
// line is on stable storage, or the write is refused; its outcome line
// follows on a best-effort basis. Every operation runs on the log's own
// thread, one at a time in call order, so an intent always precedes its
// outcome and the callers' io threads never wait for a disk.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Audit/AuditEntry.hpp"
#include "Platform/SecureFile.hpp"
#include "nuvik/coding/CodingError.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

class AuditLog {
public:
    using Log = std::function<void(std::string_view message)>;
    using AppendError = std::variant<EncodingError, SecureFileError>;

    static constexpr std::string_view fileName = "audit.jsonl";

    // What a client is told when its write was refused for want of an intent line.
    static WireError unavailable();

    // No input or output yet; the directory need not exist. The default log
    // writes each message as one line to standard error.
    explicit AuditLog(std::filesystem::path directory, Log log = {});
    // Lets the queued lines reach the file first.
    ~AuditLog();
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    const std::filesystem::path& url() const;

    // Writes the entry with result "requested" and forces it to disk; on any
    // failure logs one line and fails with unavailable(). The caller runs its
    // write only after a success.
    boost::asio::awaitable<std::expected<void, WireError>> recordIntent(AuditEntry entry);
    // Appends the entry as given without forcing it; a failure is logged and
    // counted, never reported.
    boost::asio::awaitable<void> recordOutcome(AuditEntry entry);
    // Appends the entry as given without forcing it; failures go to the caller only.
    boost::asio::awaitable<std::expected<void, AppendError>> append(AuditEntry entry);

    // The lines of the file that decode, in file order; empty when the file
    // cannot be read. For reports, not hot paths: it reads the whole file.
    boost::asio::awaitable<std::vector<AuditEntry>> entries();
    // entries() without the intent lines.
    boost::asio::awaitable<std::vector<AuditEntry>> outcomes();

    // Outcome lines that could not be written since construction.
    int unrecordedOutcomes() const;

    // Blocks the calling thread until every operation queued before the call
    // has finished (true) or `within` has passed (false). Never call it from
    // an operation of the log itself.
    bool settle(std::chrono::steady_clock::duration within);

private:
    struct State;
    struct Queue;
    std::shared_ptr<State> state_;
    std::unique_ptr<Queue> queue_;
};

}  // namespace nuvik::host
