#pragma once
// The recent Claude Code and Codex conversations held in one folder, for the
// start form's resume list. Every read is bounded in time and size, follows
// no symbolic link, and leaves out what it cannot read instead of failing.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/start/StartOptions.hpp"

namespace nuvik::host {

class RecentConversations : public std::enable_shared_from_this<RecentConversations> {
public:
    static constexpr std::size_t maxResults = 30;

    // `claude` and `codex` are the agents' folders (normally ~/.claude and
    // ~/.codex); their parent folders are resolved once here. `executor`
    // should allow blocking work: listing reads files.
    static std::shared_ptr<RecentConversations> make(boost::asio::any_io_executor executor,
                                                     std::filesystem::path claude, std::filesystem::path codex);
    RecentConversations(boost::asio::any_io_executor executor, std::filesystem::path claude,
                        std::filesystem::path codex);

    // At most 30, newest first; never fails. Calls run one after another.
    boost::asio::awaitable<std::vector<RecentConversation>> list(std::string path);
    // The same, on the calling thread.
    std::vector<RecentConversation> listNow(const std::string& path) const;

    // At most `limit` bytes of one regular file (not through a link in its
    // last component): from the start, or its tail cut to begin at a line.
    static std::optional<Data> readBytes(const std::filesystem::path& file, std::size_t limit, bool tail);

    const std::filesystem::path& claude() const { return claude_; }
    const std::filesystem::path& codex() const { return codex_; }

private:
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::filesystem::path claude_;
    std::filesystem::path codex_;
};

}  // namespace nuvik::host
