#include "History/HistoryService.hpp"

#include "History/History.hpp"
#include "History/HistoryStore.hpp"

#include <unistd.h>

#include <cstdlib>

namespace nuvik::keeper {
namespace {

class HistoryService final : public KeeperHistory {
public:
    bool reserve() override {
        const auto size = History::ringSizeFrom(std::getenv("NUVIK_REZOZE_HISTORY_BYTES"));
        if (!size) return false;
        history_ = History::reserve(*size);
        return history_ != nullptr;
    }
    void openStore() override {
        if (history_) history_->attachStore(HistoryStore::openWriter(std::getenv("NUVIK_REZOZE_HISTORY_ROOT")));
    }
    void closeStore() override {
        if (history_) history_->closeStore();
    }
    int readStored(pid_t pid) override {
        return printStoredHistory(pid, std::getenv("NUVIK_REZOZE_HISTORY_ROOT"), STDOUT_FILENO);
    }
    void acceptRow(std::string_view row, bool replaced) override {
        if (!history_) return;
        if (row.size() > History::renderLimit + 1) {
            history_->acceptLongRow(row.ends_with('\n') ? row.substr(0, row.size() - 1) : row, replaced);
        } else {
            history_->acceptRow(row, replaced);
        }
    }
    void replaceTail(std::size_t count) override {
        if (history_) history_->replaceTail(count);
    }
    std::uint64_t end() const override { return history_ ? history_->ring().end() : 0; }
    std::uint64_t kept() const override { return history_ ? history_->ring().kept() : 0; }
    Page page(std::uint64_t cursor, std::size_t room, std::size_t maxRows) override {
        if (!history_) return {};
        auto page = history_->ring().page(cursor, room, maxRows);
        return {page.valid, std::move(page.bytes), page.next};
    }
    std::optional<int> flushSpill() override { return history_ ? history_->flushSpill() : std::nullopt; }
    bool compressionHasWork() const override { return history_ && history_->compressionHasWork(); }
    bool compressionInProgress() const override { return history_ && history_->ring().packInProgress(); }
    bool compressStep() override {
        return history_ && history_->compressStep() == history_ring::Ring::PackStep::unfinished;
    }
    void release() override { history_.reset(); }

private:
    std::unique_ptr<History> history_;
};

}  // namespace

std::unique_ptr<KeeperHistory> makeHistoryService() { return std::make_unique<HistoryService>(); }

}  // namespace nuvik::keeper
