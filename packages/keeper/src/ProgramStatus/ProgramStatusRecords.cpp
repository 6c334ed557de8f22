#include "ProgramStatus/ProgramStatusRecords.hpp"

#include "ProgramStatus/StatusText.hpp"
#include "ProgramStatus/Utf8.hpp"

#include <algorithm>
#include <bit>

namespace nuvik::keeper::program_status {
namespace {

constexpr std::size_t maximumKeyLetters = 16;
constexpr std::size_t maximumTitleCharacters = 256;
constexpr std::size_t maximumAppCharacters = 32;
constexpr std::size_t maximumMessageCharacters = 2732;

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isLowerLetters(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool isFieldValue(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return isLetterOrDigit(c) || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_';
    });
}

bool isNameCharacters(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return isLetterOrDigit(c) || c == '+' || c == '-' || c == '.' || c == '_';
    });
}

bool isValidId(std::string_view id) {
    if (id.empty() || id.size() > Records::idBytes) return false;
    std::size_t components = 0;
    std::size_t begin = 0;
    while (true) {
        const std::size_t slash = id.find('/', begin);
        const std::string_view part = id.substr(begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin);
        if (part.empty() || part.size() > 32 || !isNameCharacters(part)) return false;
        if (++components > 8) return false;
        if (slash == std::string_view::npos) return true;
        begin = slash + 1;
    }
}

std::optional<State> parseState(std::string_view s, bool& clear) {
    clear = false;
    if (s == "idle") return State::idle;
    if (s == "working") return State::working;
    if (s == "done") return State::done;
    if (s == "blocked") return State::blocked;
    if (s == "error") return State::error;
    if (s == "clear") {
        clear = true;
        return State::idle;
    }
    return std::nullopt;
}

int priority(State state) {
    switch (state) {
        case State::blocked: return 5;
        case State::working: return 4;
        case State::error: return 3;
        case State::done: return 2;
        case State::idle: return 1;
    }
    return 0;
}

bool isDescendantOrSelf(std::string_view candidate, std::string_view id) {
    if (candidate == id) return true;
    return candidate.size() > id.size() && candidate.starts_with(id) && candidate[id.size()] == '/';
}

// Cuts to at most `limit` bytes on a character boundary, then drops a
// trailing zero-width joiner so a cut emoji sequence does not dangle.
void cutMessage(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return;
    std::size_t end = limit;
    while (end > 0 && utf8::isContinuation(static_cast<std::uint8_t>(text[end]))) --end;
    text.resize(end);
    if (text.ends_with("\xE2\x80\x8D")) text.resize(text.size() - 3);
}

}  // namespace

std::string_view name(State state) {
    switch (state) {
        case State::idle: return "idle";
        case State::working: return "working";
        case State::done: return "done";
        case State::blocked: return "blocked";
        case State::error: return "error";
    }
    return "idle";
}

std::string_view name(Kind kind) {
    switch (kind) {
        case Kind::permission: return "permission";
        case Kind::question: return "question";
        case Kind::auth: return "auth";
    }
    return "";
}

Records::Records() {
    slots_.resize(capacity);
    freeSlots_.reserve(capacity);
    for (std::size_t i = capacity; i-- > 0;) freeSlots_.push_back(i);
    order_.reserve(capacity);
}

const Record* Records::find(std::string_view id) const {
    for (std::size_t index : order_) {
        if (slots_[index].id == id) return &slots_[index];
    }
    return nullptr;
}

void Records::removeAt(std::size_t position) {
    const std::size_t index = order_[position];
    Record& record = slots_[index];
    if (record.overflowSlot >= 0) overflowMask_ &= ~(std::uint64_t{1} << record.overflowSlot);
    record = Record{};
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(position));
    freeSlots_.push_back(index);
}

void Records::storeMessage(Record& record, std::string message) {
    record.overflowSlot = -1;
    if (message.size() > inlineMessageBytes) {
        if (overflowMask_ != ~std::uint64_t{0}) {
            const int slot = std::countr_one(overflowMask_);
            overflowMask_ |= std::uint64_t{1} << slot;
            record.overflowSlot = slot;
        } else {
            cutMessage(message, inlineMessageBytes);
        }
    }
    record.message = std::move(message);
}

std::size_t Records::overflowSlotsInUse() const { return static_cast<std::size_t>(std::popcount(overflowMask_)); }

ReportOutcome Records::apply(std::string_view payload) {
    if (!utf8::valid(payload)) return {};

    std::optional<std::string_view> id, state, kind, progress, app, title, msg;
    std::size_t begin = 0;
    while (begin <= payload.size()) {
        const std::size_t colon = payload.find(':', begin);
        const std::size_t end = colon == std::string_view::npos ? payload.size() : colon;
        const std::string_view field = payload.substr(begin, end - begin);
        begin = end + 1;
        const std::size_t equals = field.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view key = trimBlanks(field.substr(0, equals));
            const std::string_view value = trimBlanks(field.substr(equals + 1));
            if (!key.empty() && isLowerLetters(key)) {
                if (key.size() > maximumKeyLetters) return {};
                if (key == "id") {
                    id = value;
                } else if (isFieldValue(value)) {
                    if (key == "state") state = value;
                    else if (key == "kind") kind = value;
                    else if (key == "progress") progress = value;
                    else if (key == "app") app = value;
                    else if (key == "title") title = value;
                    else if (key == "msg") msg = value;
                }
            }
        }
        if (colon == std::string_view::npos) break;
    }

    if (title && title->size() > maximumTitleCharacters) return {};
    if (app && app->size() > maximumAppCharacters) return {};
    if (msg && msg->size() > maximumMessageCharacters) return {};
    if (id && !isValidId(*id)) return {};
    if (!state) return {};
    bool clear = false;
    const auto parsedState = parseState(*state, clear);
    if (!parsedState) return {};
    std::string titleText;
    std::string messageText;
    if (title) {
        auto decoded = status_text::decode(*title, titleBytes);
        if (!decoded) return {};
        titleText = std::move(*decoded);
    }
    if (msg) {
        auto decoded = status_text::decode(*msg, messageBytes);
        if (!decoded) return {};
        messageText = std::move(*decoded);
    }

    ReportOutcome outcome;
    outcome.accepted = true;
    const std::string_view recordId = id.value_or(std::string_view{});

    if (clear) {
        for (std::size_t position = order_.size(); position-- > 0;) {
            if (recordId.empty() || isDescendantOrSelf(slots_[order_[position]].id, recordId)) {
                removeAt(position);
                outcome.changed = true;
            }
        }
        return outcome;
    }

    for (std::size_t position = 0; position < order_.size(); ++position) {
        if (slots_[order_[position]].id == recordId) {
            removeAt(position);
            break;
        }
    }
    if (order_.size() == capacity) removeAt(0);

    const std::size_t index = freeSlots_.back();
    freeSlots_.pop_back();
    Record& record = slots_[index];
    record.id = std::string(recordId);
    record.state = *parsedState;
    record.title = std::move(titleText);
    storeMessage(record, std::move(messageText));
    if (record.state == State::blocked && kind) {
        if (*kind == "permission") record.kind = Kind::permission;
        else if (*kind == "question") record.kind = Kind::question;
        else if (*kind == "auth") record.kind = Kind::auth;
    }
    if (app && isNameCharacters(*app)) record.app = std::string(*app);
    if ((record.state == State::working || record.state == State::blocked) && progress && !progress->empty() &&
        progress->size() <= 3 && std::all_of(progress->begin(), progress->end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::stoi(std::string(*progress)) <= 100) {
        record.progress = std::string(*progress);
    }
    order_.push_back(index);
    outcome.changed = true;

    if (recordId.empty() && record.state == State::idle && order_.size() == 1) {
        outcome.announcement = true;
        if (record.app == "codex") outcome.agent = Agent::codex;
        else if (record.app == "claude-code" || record.app == "claude") outcome.agent = Agent::claude;
        record.progress.clear();
    }
    return outcome;
}

bool Records::removeTransient() {
    bool removed = false;
    for (std::size_t position = order_.size(); position-- > 0;) {
        const State state = slots_[order_[position]].state;
        if (state == State::working || state == State::blocked) {
            removeAt(position);
            removed = true;
        }
    }
    return removed;
}

bool Records::removeAll() {
    const bool any = !order_.empty();
    while (!order_.empty()) removeAt(order_.size() - 1);
    return any;
}

const Record* Records::mostImportant() const {
    const Record* best = nullptr;
    for (std::size_t position = order_.size(); position-- > 0;) {
        const Record& record = slots_[order_[position]];
        if (!best || priority(record.state) > priority(best->state)) best = &record;
    }
    return best;
}

std::string_view Records::appFor(const Record& record) const {
    if (!record.app.empty()) return record.app;
    std::string_view ancestor = record.id;
    while (true) {
        const std::size_t slash = ancestor.rfind('/');
        if (slash == std::string_view::npos) break;
        ancestor = ancestor.substr(0, slash);
        if (const Record* found = find(ancestor); found && !found->app.empty()) return found->app;
    }
    if (!record.id.empty()) {
        if (const Record* anonymous = find(""); anonymous) return anonymous->app;
    }
    return {};
}

std::string Records::row(const Record& record, bool withId) const {
    std::string out;
    out.reserve(64 + record.title.size() + record.message.size());
    if (withId) {
        out += record.id;
        out += '\t';
    }
    out += name(record.state);
    out += '\t';
    if (record.kind) out += name(*record.kind);
    out += '\t';
    out += record.progress;
    out += '\t';
    out += appFor(record);
    out += '\t';
    out += record.title;
    out += '\t';
    out += record.message;
    out += '\n';
    return out;
}

std::string Records::statusRow() const {
    const Record* best = mostImportant();
    return best ? row(*best, false) : std::string("none\n");
}

std::string Records::describe(std::size_t position) const {
    return position < order_.size() ? row(inOrder(position), true) : std::string("none\n");
}

}  // namespace nuvik::keeper::program_status
