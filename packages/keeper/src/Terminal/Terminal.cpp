#include "Terminal/Terminal.hpp"

#include "GiveBack/PageArena.hpp"
#include "Session/KeeperServices.hpp"

#include <algorithm>
#include <cstdint>

namespace nuvik::keeper {
namespace {

constexpr std::uint32_t kWideContinuation = 0xFFFFFFFFu;

void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isControl(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool validScalar(std::uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// The cell's text; false when it holds a control or an invalid code point.
bool cellText(const VTermScreenCell& cell, std::string& out) {
    if (cell.chars[0] == 0) {
        out += ' ';
        return true;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        std::uint32_t c = cell.chars[i];
        if (isControl(c) || !validScalar(c)) return false;
        appendUtf8(out, c);
    }
    return true;
}

bool sameColor(const VTermColor& a, const VTermColor& b) {
    if (a.type != b.type) return false;
    if (VTERM_COLOR_IS_DEFAULT_FG(&a) || VTERM_COLOR_IS_DEFAULT_BG(&a)) return true;
    if (VTERM_COLOR_IS_INDEXED(&a)) return a.indexed.idx == b.indexed.idx;
    return a.rgb.red == b.rgb.red && a.rgb.green == b.rgb.green && a.rgb.blue == b.rgb.blue;
}

bool samePen(const VTermScreenCell& a, const VTermScreenCell& b) {
    return a.attrs.bold == b.attrs.bold && a.attrs.underline == b.attrs.underline && a.attrs.italic == b.attrs.italic &&
           a.attrs.blink == b.attrs.blink && a.attrs.reverse == b.attrs.reverse && a.attrs.strike == b.attrs.strike &&
           sameColor(a.fg, b.fg) && sameColor(a.bg, b.bg);
}

bool plainPen(const VTermScreenCell& c) {
    return !c.attrs.bold && !c.attrs.underline && !c.attrs.italic && !c.attrs.blink && !c.attrs.reverse &&
           !c.attrs.strike && VTERM_COLOR_IS_DEFAULT_FG(&c.fg) && VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
}

void appendColor(std::string& out, const VTermColor& color, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return;
    if (VTERM_COLOR_IS_INDEXED(&color)) {
        unsigned idx = color.indexed.idx;
        if (idx < 8)
            out += ';' + std::to_string((foreground ? 30 : 40) + idx);
        else if (idx < 16)
            out += ';' + std::to_string((foreground ? 90 : 100) + idx - 8);
        else
            out += (foreground ? ";38;5;" : ";48;5;") + std::to_string(idx);
    } else {
        out += (foreground ? ";38;2;" : ";48;2;") + std::to_string(color.rgb.red) + ';' +
               std::to_string(color.rgb.green) + ';' + std::to_string(color.rgb.blue);
    }
}

void appendPen(std::string& out, const VTermScreenCell& c) {
    out += "\x1b[0";
    if (c.attrs.bold) out += ";1";
    if (c.attrs.italic) out += ";3";
    if (c.attrs.underline == VTERM_UNDERLINE_DOUBLE) out += ";21";
    else if (c.attrs.underline) out += ";4";
    if (c.attrs.blink) out += ";5";
    if (c.attrs.reverse) out += ";7";
    if (c.attrs.strike) out += ";9";
    appendColor(out, c.fg, true);
    appendColor(out, c.bg, false);
    out += 'm';
}

}  // namespace

std::unique_ptr<Terminal> Terminal::create(int columns, int rows, KeeperHistory& history) {
    VTerm* vt = vterm_new_with_allocator(rows, columns, PageArena::vtermAllocator(), &PageArena::terminal());
    if (!vt) return nullptr;
    return std::unique_ptr<Terminal>(new Terminal(vt, columns, rows, history));
}

Terminal::Terminal(VTerm* vt, int columns, int rows, KeeperHistory& history)
    : vt_(vt), screen_(vterm_obtain_screen(vt)), columns_(columns), rows_(rows), history_(history) {
    vterm_set_utf8(vt_, 1);
    static const VTermScreenCallbacks callbacks = {
        nullptr,
        nullptr,
        nullptr,
        [](VTermProp prop, VTermValue* value, void* user) { return onTermProp(prop, value, user); },
        nullptr,
        nullptr,
        [](int cols, const VTermScreenCell* cells, void* user) { return onPushLine(cols, cells, user); },
        [](int cols, VTermScreenCell* cells, void* user) { return onPopLine(cols, cells, user); },
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_output_set_callback(vt_, &Terminal::onOutput, this);
    vterm_screen_reset(screen_, 1);
}

Terminal::~Terminal() { vterm_free(vt_); }

void Terminal::onOutput(const char* bytes, std::size_t length, void* user) {
    // The emulator's own answers to queries are not the keeper's to send;
    // only the paste probe is captured.
    auto* self = static_cast<Terminal*>(user);
    if (self->capturingOutput_) self->output_.append(bytes, length);
}

int Terminal::onTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Terminal*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) {
        self->altScreen_ = value->boolean;
        if (!self->altScreen_ && self->pendingReflow_ && !self->resizing_) {
            std::size_t count = *self->pendingReflow_;
            self->pendingReflow_.reset();
            self->replaceHistoryTail(count);
        }
    } else if (prop == VTERM_PROP_CURSORVISIBLE) {
        self->cursorVisible_ = value->boolean;
    }
    return 1;
}

int Terminal::onPushLine(int cols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Terminal*>(user);
    if (!self->resizing_) self->history_.acceptRow(renderRow(cells, cols), false);
    self->scrollback_.emplace_back(cells, cells + cols);
    // During a resize the rows pushed off are kept beyond the limit: the
    // history's tail is replaced by the whole scrollback afterwards, and a
    // row trimmed here would vanish from the history too.
    if (!self->resizing_ && self->scrollback_.size() > kScrollbackRows) self->scrollback_.pop_front();
    return 1;
}

int Terminal::onPopLine(int cols, VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Terminal*>(user);
    if (self->scrollback_.empty()) return 0;
    const auto& row = self->scrollback_.back();
    VTermScreenCell blank{};
    blank.width = 1;
    if (!row.empty()) {
        blank.fg = row.back().fg;
        blank.bg = row.back().bg;
        blank.attrs = {};
    }
    for (int i = 0; i < cols; ++i) cells[i] = i < static_cast<int>(row.size()) ? row[static_cast<std::size_t>(i)] : blank;
    self->scrollback_.pop_back();
    return 1;
}

void Terminal::replaceHistoryTail(std::size_t count) {
    history_.replaceTail(count);
    for (const auto& row : scrollback_) history_.acceptRow(renderRow(row.data(), static_cast<int>(row.size())), true);
    while (scrollback_.size() > kScrollbackRows) scrollback_.pop_front();
}

void Terminal::feed(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

bool Terminal::resize(int columns, int rows) {
    if (columns <= 0 || rows <= 0) return false;
    if (columns == columns_ && rows == rows_) return true;
    const std::size_t before = scrollback_.size();
    resizing_ = true;
    vterm_set_size(vt_, rows, columns);
    resizing_ = false;
    int newRows = 0, newColumns = 0;
    vterm_get_size(vt_, &newRows, &newColumns);
    if (newRows != rows || newColumns != columns) return false;
    columns_ = columns;
    rows_ = rows;
    if (altScreen_) {
        if (!pendingReflow_) pendingReflow_ = before;
    } else {
        replaceHistoryTail(pendingReflow_.value_or(before));
        pendingReflow_.reset();
    }
    return true;
}

bool Terminal::bracketedPaste() {
    output_.clear();
    capturingOutput_ = true;
    vterm_keyboard_start_paste(vt_);
    capturingOutput_ = false;
    bool on = !output_.empty();
    output_.clear();
    return on;
}

std::string Terminal::renderRow(const VTermScreenCell* cells, int count) {
    std::string row;
    for (int i = 0; i < count; ++i) {
        if (cells[i].chars[0] == kWideContinuation) continue;
        if (!cellText(cells[i], row)) return "[row exceeds history limits]\n";
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    row += '\n';
    return row;
}

std::optional<std::string> Terminal::formatScreen(std::size_t limit) const {
    std::string out;
    VTermScreenCell pen{};
    pen.fg.type = VTERM_COLOR_DEFAULT_FG;
    pen.bg.type = VTERM_COLOR_DEFAULT_BG;
    out += "\x1b[0m";
    std::vector<VTermScreenCell> cells(static_cast<std::size_t>(columns_));
    for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < columns_; ++c) {
            if (!vterm_screen_get_cell(screen_, VTermPos{r, c}, &cells[static_cast<std::size_t>(c)])) return std::nullopt;
        }
        // Trailing blanks in the default pen need not be drawn.
        int last = columns_;
        while (last > 0) {
            const auto& cell = cells[static_cast<std::size_t>(last - 1)];
            if ((cell.chars[0] == 0 || cell.chars[0] == ' ') && plainPen(cell)) --last;
            else break;
        }
        for (int c = 0; c < last; ++c) {
            const auto& cell = cells[static_cast<std::size_t>(c)];
            if (cell.chars[0] == kWideContinuation) continue;
            if (!samePen(cell, pen)) {
                appendPen(out, cell);
                pen = cell;
            }
            std::string text;
            if (!cellText(cell, text)) text = "?";
            out += text;
        }
        if (!plainPen(pen)) {
            out += "\x1b[0m";
            pen = VTermScreenCell{};
            pen.fg.type = VTERM_COLOR_DEFAULT_FG;
            pen.bg.type = VTERM_COLOR_DEFAULT_BG;
        }
        if (r + 1 < rows_) out += "\r\n";
        if (out.size() > limit) return std::nullopt;
    }
    // The cursor, relative to the last row so the text works at any height.
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
    int up = rows_ - 1 - cursor.row;
    if (up > 0) out += "\x1b[" + std::to_string(up) + "A";
    out += "\r";
    if (cursor.col > 0) out += "\x1b[" + std::to_string(cursor.col) + "C";
    out += cursorVisible_ ? "\x1b[?25h" : "\x1b[?25l";
    if (out.size() > limit) return std::nullopt;
    return out;
}

std::string Terminal::plainScreen() const {
    std::vector<std::string> lines;
    std::vector<VTermScreenCell> cells(static_cast<std::size_t>(columns_));
    for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < columns_; ++c) {
            if (!vterm_screen_get_cell(screen_, VTermPos{r, c}, &cells[static_cast<std::size_t>(c)])) {
                cells[static_cast<std::size_t>(c)] = VTermScreenCell{};
            }
        }
        lines.push_back(renderRow(cells.data(), columns_));
    }
    while (!lines.empty() && lines.back() == "\n") lines.pop_back();
    std::string out;
    for (const auto& line : lines) out += line;
    return out;
}

}  // namespace nuvik::keeper
