#pragma once
// The session's terminal emulator (libvterm): program output goes in, screens
// come out as escape-sequence or plain text, rows scrolling off the primary
// screen go to the history.

#include <vterm.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::keeper {

class KeeperHistory;

class Terminal {
public:
    static constexpr std::size_t kScrollbackRows = 128;

    // Null when the emulator cannot be created.
    static std::unique_ptr<Terminal> create(int columns, int rows, KeeperHistory& history);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void feed(std::string_view bytes);
    // Resizes the emulator. libvterm 0.1.4 does not re-wrap rows; the history's
    // tail is still replaced by the current scrollback (on the primary screen
    // at once, after the alternate screen once it is left), so cursors handed
    // out before the resize become invalid as after a reflow.
    bool resize(int columns, int rows);

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    bool altScreen() const { return altScreen_; }
    // Whether the program turned on bracketed paste (mode 2004).
    bool bracketedPaste();

    // The visible screen as escape sequences; none when longer than `limit`.
    std::optional<std::string> formatScreen(std::size_t limit) const;
    // The visible screen as plain rows ending in LF, without trailing blank rows.
    std::string plainScreen() const;
    std::size_t scrollbackRows() const { return scrollback_.size(); }

    // One plain row: UTF-8 without control bytes, ending in LF, or the marker
    // "[row exceeds history limits]\n".
    static std::string renderRow(const VTermScreenCell* cells, int count);

private:
    Terminal(VTerm* vt, int columns, int rows, KeeperHistory& history);
    static int onPushLine(int cols, const VTermScreenCell* cells, void* user);
    static int onPopLine(int cols, VTermScreenCell* cells, void* user);
    static int onTermProp(VTermProp prop, VTermValue* value, void* user);
    static void onOutput(const char* bytes, std::size_t length, void* user);
    void replaceHistoryTail(std::size_t count);

    VTerm* vt_;
    VTermScreen* screen_;
    int columns_, rows_;
    KeeperHistory& history_;
    bool altScreen_ = false;
    bool cursorVisible_ = true;
    bool resizing_ = false;
    std::optional<std::size_t> pendingReflow_;  // history rows to replace when the primary screen returns
    bool capturingOutput_ = false;
    std::string output_;
    std::deque<std::vector<VTermScreenCell>> scrollback_;
};

}  // namespace nuvik::keeper
