// The frames that read or change a session's git worktree. Reads answer with
// their data frame and a writeResult, or the writeResult alone on failure;
// the writes go through the common write path and send a fresh change list
// before their writeResult.
#include <algorithm>
#include <map>

#include "Changes/ChangesService.hpp"
#include "Connection/ClientConnection.hpp"
#include "Registry/SessionRegistry.hpp"
#include "nuvik/repos/PullRequestDetails.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::size_t maxChangeFrameBytes = 261'120;

WireError changesWireError(const ChangesFailure& failure) {
    if (const auto* wire = std::get_if<WireError>(&failure)) return *wire;
    return clientError(SourceFailure(SourceError::commandFailed("git")));
}

SourceFailure sourceFailure(const ChangesFailure& failure) {
    if (const auto* wire = std::get_if<WireError>(&failure)) return *wire;
    return SourceError::commandFailed("git");
}

bool fits(const ServerFrame& frame) {
    const auto text = ClientConnection::encode(frame);
    return text && text->size() <= maxChangeFrameBytes;
}

}  // namespace

bool ClientConnection::isChangeFrame(const ClientFrame& frame) {
    return std::holds_alternative<clientframe::readChanges>(frame) ||
           std::holds_alternative<clientframe::readPullRequest>(frame) ||
           std::holds_alternative<clientframe::readDiff>(frame) ||
           std::holds_alternative<clientframe::readBranchDiff>(frame) ||
           std::holds_alternative<clientframe::commit>(frame) || std::holds_alternative<clientframe::commitFiles>(frame) ||
           std::holds_alternative<clientframe::push>(frame);
}

ServerFrame ClientConnection::diffFrame(FileDiff diff) {
    while (true) {
        ServerFrame frame = serverframe::fileDiff{diff};
        if (fits(frame) || diff.lines.empty()) return frame;
        const auto left = diff.lines.size();
        diff.lines.resize(left - std::max<std::size_t>(1, left / 8));
        diff.truncated = true;
    }
}

ServerFrame ClientConnection::branchDiffFrame(BranchDiff diff) {
    while (true) {
        ServerFrame frame = serverframe::branchDiff{diff};
        if (fits(frame)) return frame;
        auto withLines = std::find_if(diff.files.rbegin(), diff.files.rend(),
                                      [](const BranchDiffFile& file) { return !file.lines.empty(); });
        if (withLines != diff.files.rend()) {
            const auto all = static_cast<std::size_t>(diff.lineCount());
            const auto cut = std::min(std::max<std::size_t>(1, all / 8), withLines->lines.size());
            withLines->lines.resize(withLines->lines.size() - cut);
        } else if (!diff.files.empty()) {
            const auto left = diff.files.size();
            diff.files.resize(left - std::max<std::size_t>(1, left / 8));
        } else {
            return frame;
        }
        diff.truncated = true;
    }
}

asio::awaitable<SourceResult<SessionSummary>> ClientConnection::changesSession(std::string sessionId) {
    auto looking = services_->registry->session(sessionId);
    auto row = co_await std::move(looking);
    if (!row) co_return std::unexpected(SourceFailure(SourceError::unknownSession(std::move(sessionId))));
    co_return std::move(*row);
}

asio::awaitable<void> ClientConnection::sendFreshChanges(SessionSummary session) {
    auto reading = services_->changes->changes(std::move(session));
    auto fresh = co_await std::move(reading);
    // The write has succeeded already; a failed read only leaves the list as it was.
    if (fresh) outbox_->yield(serverframe::changes{std::move(*fresh)});
}

asio::awaitable<void> ClientConnection::readPullRequest(std::string requestId, std::string sessionId) {
    const auto replyId = echoed(requestId);
    auto looking = changesSession(sessionId);
    auto row = co_await std::move(looking);
    if (!row) {
        outbox_->yield(serverframe::writeResult{replyId, wireError(row.error())});
        co_return;
    }
    std::optional<PullRequestBadge> badge;
    if (row->inboxRow && row->inboxRow->pullRequest) badge = PullRequestDetails::sanitized(*row->inboxRow->pullRequest);
    const ServerFrame frame = serverframe::pullRequestDetails{replyId, sessionId, std::move(badge)};
    const auto text = encode(frame);
    if (!text || text->size() > maxMessageBytes) {
        outbox_->yield(serverframe::writeResult{
            replyId, WireError(WireErrorCode::tooLarge, "The pull request details are too large.")});
        co_return;
    }
    outbox_->yield(frame);
    outbox_->yield(serverframe::writeResult{replyId, std::nullopt});
}

asio::awaitable<void> ClientConnection::handleChanges(const ClientFrame& frame) {
    if (const auto* f = std::get_if<clientframe::readPullRequest>(&frame)) {
        auto reading = readPullRequest(f->requestId, f->sessionId);
        co_await std::move(reading);
        co_return;
    }
    if (!services_->changes) {
        answerNotHandledYet(frame);
        co_return;
    }
    const auto changes = services_->changes;

    if (const auto* f = std::get_if<clientframe::readChanges>(&frame)) {
        const auto replyId = echoed(f->requestId);
        auto looking = changesSession(f->sessionId);
        auto row = co_await std::move(looking);
        if (!row) {
            outbox_->yield(serverframe::writeResult{replyId, wireError(row.error())});
            co_return;
        }
        auto reading = changes->changes(std::move(*row));
        auto result = co_await std::move(reading);
        if (!result) {
            outbox_->yield(serverframe::writeResult{replyId, changesWireError(result.error())});
            co_return;
        }
        outbox_->yield(serverframe::changes{std::move(*result)});
        outbox_->yield(serverframe::writeResult{replyId, std::nullopt});
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::readDiff>(&frame)) {
        const auto replyId = echoed(f->requestId);
        auto looking = changesSession(f->sessionId);
        auto row = co_await std::move(looking);
        if (!row) {
            outbox_->yield(serverframe::writeResult{replyId, wireError(row.error())});
            co_return;
        }
        auto reading = changes->diff(std::move(*row), f->path);
        auto result = co_await std::move(reading);
        if (!result) {
            outbox_->yield(serverframe::writeResult{replyId, changesWireError(result.error())});
            co_return;
        }
        outbox_->yield(diffFrame(std::move(*result)));
        outbox_->yield(serverframe::writeResult{replyId, std::nullopt});
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::readBranchDiff>(&frame)) {
        const auto replyId = echoed(f->requestId);
        auto looking = changesSession(f->sessionId);
        auto row = co_await std::move(looking);
        if (!row) {
            outbox_->yield(serverframe::writeResult{replyId, wireError(row.error())});
            co_return;
        }
        auto reading = changes->branchDiff(std::move(*row));
        auto result = co_await std::move(reading);
        if (!result) {
            outbox_->yield(serverframe::writeResult{replyId, changesWireError(result.error())});
            co_return;
        }
        outbox_->yield(branchDiffFrame(std::move(*result)));
        outbox_->yield(serverframe::writeResult{replyId, std::nullopt});
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::commit>(&frame)) {
        WriteAction perform = [self = shared_from_this(), changes, sessionId = f->sessionId, message = f->message,
                               paths = f->paths,
                               confirm = f->confirmDefaultBranch]() -> asio::awaitable<SourceResult<void>> {
            auto looking = self->changesSession(sessionId);
            auto row = co_await std::move(looking);
            if (!row) co_return std::unexpected(row.error());
            // No version map: this frame's files are committed as they are now.
            auto committing = changes->commit(*row, message, paths, {}, confirm);
            auto committed = co_await std::move(committing);
            if (!committed) co_return std::unexpected(sourceFailure(committed.error()));
            auto sending = self->sendFreshChanges(std::move(*row));
            co_await std::move(sending);
            co_return SourceResult<void>{};
        };
        auto writing = write(f->requestId, f->sessionId, AuditKind::commit,
                             static_cast<std::int64_t>(f->message.size()), std::nullopt, std::move(perform));
        co_await std::move(writing);
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::commitFiles>(&frame)) {
        WriteAction perform = [self = shared_from_this(), changes, sessionId = f->sessionId, message = f->message,
                               files = f->files,
                               confirm = f->confirmDefaultBranch]() -> asio::awaitable<SourceResult<void>> {
            auto looking = self->changesSession(sessionId);
            auto row = co_await std::move(looking);
            if (!row) co_return std::unexpected(row.error());
            std::vector<std::string> paths;
            std::map<std::string, std::string> versions;
            for (const auto& file : files) {
                if (!versions.emplace(file.path, file.version).second)
                    co_return std::unexpected(
                        SourceFailure(WireError(WireErrorCode::refused, "The file list is not valid.")));
                paths.push_back(file.path);
            }
            auto committing = changes->commit(*row, message, std::move(paths), std::move(versions), confirm);
            auto committed = co_await std::move(committing);
            if (!committed) co_return std::unexpected(sourceFailure(committed.error()));
            auto sending = self->sendFreshChanges(std::move(*row));
            co_await std::move(sending);
            co_return SourceResult<void>{};
        };
        auto writing = write(f->requestId, f->sessionId, AuditKind::commit,
                             static_cast<std::int64_t>(f->message.size()), std::nullopt, std::move(perform));
        co_await std::move(writing);
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::push>(&frame)) {
        WriteAction perform = [self = shared_from_this(), changes, sessionId = f->sessionId,
                               confirm = f->confirmDefaultBranch]() -> asio::awaitable<SourceResult<void>> {
            auto looking = self->changesSession(sessionId);
            auto row = co_await std::move(looking);
            if (!row) co_return std::unexpected(row.error());
            auto pushing = changes->push(*row, confirm);
            auto pushed = co_await std::move(pushing);
            if (!pushed) co_return std::unexpected(sourceFailure(pushed.error()));
            auto sending = self->sendFreshChanges(std::move(*row));
            co_await std::move(sending);
            co_return SourceResult<void>{};
        };
        auto writing = write(f->requestId, f->sessionId, AuditKind::push, 0, std::nullopt, std::move(perform));
        co_await std::move(writing);
        co_return;
    }
}

}  // namespace nuvik::host
