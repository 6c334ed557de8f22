#include "GiveBack/GiveBackService.hpp"

#include "GiveBack/BlankPages.hpp"
#include "GiveBack/PageArena.hpp"

namespace nuvik::keeper {
namespace {

class GiveBackService final : public KeeperGiveBack {
public:
    bool step(bool restart) override { return pages_.blankPagesStep(restart); }

private:
    BlankPages pages_{PageArena::terminal()};
};

}  // namespace

std::unique_ptr<KeeperGiveBack> makeGiveBackService() { return std::make_unique<GiveBackService>(); }

}  // namespace nuvik::keeper
