#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Discovery/DiscoveryCoverage.hpp"
#include "Terminal/TerminalText.hpp"
#include "Tmux/TmuxParsers.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TemporaryDirectory;

std::string joined(const std::vector<std::string>& fields) {
    std::string line;
    for (const auto& f : fields) {
        if (!line.empty()) line += '\t';
        line += f;
    }
    return line;
}

// A listing line of a live pane; `change` edits one field (0-based) first.
std::string line(std::size_t field = 99, std::string value = {}) {
    std::vector<std::string> fields = {"%3", "4242", "main", "0", "1", "0", "120", "40", "1", "/home/u/proj", "vim"};
    if (field < fields.size()) fields[field] = std::move(value);
    return joined(fields);
}

TmuxPane standardPane() {
    return TmuxPane{"%3", 4242, "main", "0", "1", 120, 40, true, "/home/u/proj", "vim"};
}

struct Parsed {
    std::vector<TmuxPane> panes;
    bool complete = true;
};

Parsed parse(std::string_view listing) {
    DiscoveryCoverage coverage;
    Parsed parsed;
    parsed.panes = TmuxParsers::panes(listing, &coverage);
    parsed.complete = coverage.snapshot().complete;
    return parsed;
}

std::string printable(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
        else out += fmt::format("\\x{:02x}", c);
    }
    return out;
}

TEST(TmuxParsers, ReadsAWellFormedLine) {
    const auto parsed = parse(line() + "\n");
    ASSERT_EQ(parsed.panes.size(), 1u);
    EXPECT_EQ(parsed.panes[0], standardPane());
    EXPECT_TRUE(parsed.complete);
}

TEST(TmuxParsers, MalformedLinesAreLeftOutAndMakeThePassIncomplete) {
    const std::string tenFields = joined({"%3", "4242", "main", "0", "1", "0", "120", "40", "1", "/p"});
    const std::vector<std::string> malformed = {
        tenFields,
        "garbage",
        line(0, "%"),
        line(0, "%1234567890"),  // ten digits
        line(0, " %3"),
        line(0, "3"),
        line(0, "%3a"),
        line(0, "%\u0663"),  // an Arabic-Indic digit
        line(0, ""),
        line(1, ""),
        line(1, "pid"),
        line(1, "2147483648"),
        line(1, "-2147483649"),
        line(1, "99999999999999999999999999"),
        line(1, " 42"),
        line(1, "+"),
        line(1, "4_2"),
    };
    for (const auto& text : malformed) {
        // The good line after it is still read.
        const auto parsed = parse(text + "\n" + line() + "\n");
        EXPECT_FALSE(parsed.complete) << printable(text);
        ASSERT_EQ(parsed.panes.size(), 1u) << printable(text);
        EXPECT_EQ(parsed.panes[0], standardPane()) << printable(text);
    }
}

TEST(TmuxParsers, FieldValues) {
    struct Case {
        std::string line;
        TmuxPane pane;
    };
    auto with = [](auto edit) {
        TmuxPane p = standardPane();
        edit(p);
        return p;
    };
    const std::vector<Case> cases = {
        {line(0, "%0"), with([](TmuxPane& p) { p.paneId = "%0"; })},
        {line(0, "%123456789"), with([](TmuxPane& p) { p.paneId = "%123456789"; })},
        {line(1, "+42"), with([](TmuxPane& p) { p.pid = 42; })},
        {line(1, "2147483647"), with([](TmuxPane& p) { p.pid = 2147483647; })},
        {line(1, "-2147483648"), with([](TmuxPane& p) { p.pid = -2147483648; })},
        {line(5, "0"), standardPane()},
        {line(5, "true"), standardPane()},  // only "1" is dead
        {line(5, ""), standardPane()},
        {line(6, "wide"), with([](TmuxPane& p) { p.columns = std::nullopt; })},
        {line(6, "-5"), with([](TmuxPane& p) { p.columns = -5; })},
        {line(6, "+80"), with([](TmuxPane& p) { p.columns = 80; })},
        {line(7, ""), with([](TmuxPane& p) { p.rows = std::nullopt; })},
        {line(7, "99999999999999999999"), with([](TmuxPane& p) { p.rows = std::nullopt; })},
        {line(8, "0"), with([](TmuxPane& p) { p.attached = false; })},
        {line(8, ""), with([](TmuxPane& p) { p.attached = false; })},
        {line(8, "-1"), with([](TmuxPane& p) { p.attached = false; })},
        {line(8, "many"), with([](TmuxPane& p) { p.attached = false; })},
        {line(8, "2"), with([](TmuxPane& p) { p.attached = true; })},
        {line(9, ""), with([](TmuxPane& p) { p.currentPath = std::nullopt; })},
        {line(9, "relative dir"), with([](TmuxPane& p) { p.currentPath = "relative dir"; })},
        // The title is the last field: it keeps its TABs and blanks.
        {line(10, "a\tb\t"), with([](TmuxPane& p) { p.title = "a\tb\t"; })},
        {line(10, "  spaced  "), with([](TmuxPane& p) { p.title = "  spaced  "; })},
        {line(10, ""), with([](TmuxPane& p) { p.title = std::nullopt; })},
        {line(10, " \t \u3000\u00A0"), with([](TmuxPane& p) { p.title = std::nullopt; })},
        {line(10, std::string(250, 'x')), with([](TmuxPane& p) { p.title = std::string(200, 'x'); })},
        {line(10, "bad\xff"), with([](TmuxPane& p) { p.title = "bad\uFFFD"; })},
        {line(2, "s\xc3"), with([](TmuxPane& p) { p.session = "s\uFFFD"; })},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.line);
        EXPECT_TRUE(parsed.complete) << printable(c.line);
        ASSERT_EQ(parsed.panes.size(), 1u) << printable(c.line);
        EXPECT_EQ(parsed.panes[0], c.pane) << printable(c.line);
    }

    // 250 accented letters written with combining accents: 200 characters, 400 scalars.
    std::string accented;
    for (int i = 0; i < 250; ++i) accented += "e\u0301";
    const auto parsed = parse(line(10, accented));
    ASSERT_EQ(parsed.panes.size(), 1u);
    ASSERT_TRUE(parsed.panes[0].title);
    EXPECT_EQ(nuvik::text::graphemeCount(*parsed.panes[0].title), 200u);
    EXPECT_EQ(parsed.panes[0].title->size(), 200u * 3);
}

TEST(TmuxParsers, DeadPanesAndEmptyLinesAreSkippedSilently) {
    EXPECT_TRUE(parse("").panes.empty());
    EXPECT_TRUE(parse("").complete);
    const auto blank = parse("\n\n\n");
    EXPECT_TRUE(blank.panes.empty());
    EXPECT_TRUE(blank.complete);

    const auto parsed = parse(line(5, "1") + "\n\n" + line(0, "%4") + "\n" + line(0, "%5"));
    EXPECT_TRUE(parsed.complete);
    ASSERT_EQ(parsed.panes.size(), 2u);
    EXPECT_EQ(parsed.panes[0].paneId, "%4");
    EXPECT_EQ(parsed.panes[1].paneId, "%5");  // a last line without its line feed
}

TEST(TmuxParsers, ReadsAtMostTwoThousandLines) {
    auto listing = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += line(0, "%" + std::to_string(i)) + "\n\n";
        return text;
    };
    const auto full = parse(listing(2000));
    EXPECT_TRUE(full.complete);
    EXPECT_EQ(full.panes.size(), 2000u);

    const auto over = parse(listing(2001));
    EXPECT_FALSE(over.complete);
    ASSERT_EQ(over.panes.size(), 2000u);
    EXPECT_EQ(over.panes.front().paneId, "%0");
    EXPECT_EQ(over.panes.back().paneId, "%1999");

    // A dead pane's line counts as a line too.
    const auto counted = parse(line(5, "1") + "\n" + listing(2000));
    EXPECT_EQ(counted.panes.size(), 1999u);
    EXPECT_FALSE(counted.complete);
}

TEST(TmuxParsers, PaneIDs) {
    for (const char* id : {"%0", "%12", "%123456789", "%000"}) EXPECT_TRUE(TmuxParsers::isPaneID(id)) << id;
    for (const char* id : {"", "%", "%1234567890", "12", " %1", "%1 ", "%-1", "%+1", "%1\n", "$1", "@1", "%\u0661"})
        EXPECT_FALSE(TmuxParsers::isPaneID(id)) << printable(id);
}

TEST(TmuxParsers, SocketNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/tmp/tmux-501/default", "default"}, {"/tmp/tmux-501/work/", "work"}, {"/a//", "a"},
        {"sock", "sock"},                     {"/", "/"},                       {"//", "/"},
        {"", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(TmuxParsers::socketName(path), name) << path;
}

TEST(TmuxParsers, HostNamesMatchWholeOrByFirstLabelIgnoringCase) {
    const std::vector<std::string> names = {"mac-mini.local", "Büro", ".hidden.example", "STRASSE"};
    for (const char* text : {"mac-mini.local", "MAC-MINI", "Mac-Mini.LOCAL", "büro", "BÜRO", "bu\u0308ro", "hidden",
                             "HIDDEN", ".hidden.example", "straße"})
        EXPECT_TRUE(TmuxParsers::isHostName(text, names)) << text;
    for (const char* text : {"mac", "mini", "local", "mac-mini.", " mac-mini", "example", "", "büros"})
        EXPECT_FALSE(TmuxParsers::isHostName(text, names)) << text;
    EXPECT_FALSE(TmuxParsers::isHostName("mac-mini", {}));
    EXPECT_FALSE(TmuxParsers::isHostName("", {"..."}));
}

TEST(TmuxParsers, KeyArgumentsOfTheNamedExamples) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(TmuxParsers::keyArguments(TerminalKey::nine), (Args{"-l", "9"}));
    EXPECT_EQ(TmuxParsers::keyArguments(TerminalKey::yes), (Args{"-l", "y"}));
    EXPECT_EQ(TmuxParsers::keyArguments(TerminalKey::ctrlZ), (Args{"C-z"}));
    EXPECT_EQ(TmuxParsers::keyArguments(TerminalKey::ctrlC), (Args{"C-c"}));
    EXPECT_EQ(TmuxParsers::keyArguments(TerminalKey::shiftTab), (Args{"BTab"}));
}

// A private tmux server on a socket in a temporary folder, killed at the end.
// "-u" keeps tmux's output UTF-8 (and its TABs) whatever the locale.
class TmuxServer {
public:
    TmuxServer() : root_(fs::canonical(folder_.path())), socket_((root_ / "s").string()) {}
    ~TmuxServer() { tmux({"kill-server"}); }
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    const fs::path& root() const { return root_; }

    // Standard output of a tmux command; nothing when it failed.
    std::optional<std::string> tmux(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"-u", "-f", "/dev/null", "-S", socket_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess child("/usr/bin/tmux", "tmux", argv,
                           {{"PATH", "/usr/bin:/bin"}, {"SHELL", "/bin/sh"}, {"TERM", "xterm"}, {"HOME", root_.string()}});
        auto done = child.wait(std::chrono::seconds(10));
        if (!done || done->status != 0) return std::nullopt;
        return done->out;
    }
    // The new pane's id.
    std::string start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin() + 1, {"-P", "-F", "#{pane_id}"});
        auto out = tmux(arguments);
        EXPECT_TRUE(out) << arguments.front();
        std::string id = out.value_or("");
        while (!id.empty() && id.back() == '\n') id.pop_back();
        return id;
    }
    Parsed listed() {
        auto out = tmux({"list-panes", "-a", "-F", TmuxParsers::listFormat()});
        EXPECT_TRUE(out);
        return parse(out.value_or(""));
    }

private:
    TemporaryDirectory folder_;
    fs::path root_;
    std::string socket_;
};

std::string commandLine(std::int32_t pid) {
    std::string text = testing::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text)
        if (c == '\0') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

const TmuxPane* find(const std::vector<TmuxPane>& panes, const std::string& id) {
    for (const auto& p : panes)
        if (p.paneId == id) return &p;
    return nullptr;
}

TEST(TmuxParsersRealServer, ListsTheLivePanesOfARealServer) {
    if (!fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    TmuxServer server;
    const fs::path alpha = server.root() / "alpha";
    const fs::path spaced = server.root() / "beta gamma";
    const fs::path accented = server.root() / "naïve";
    for (const auto& d : {alpha, spaced, accented}) fs::create_directory(d);

    const auto first = server.start({"new-session", "-d", "-s", "main", "-x", "132", "-y", "43", "-c", alpha.string(),
                                     "exec sleep 7001"});
    const auto split = server.start({"split-window", "-t", "main:0", "-h", "-c", spaced.string(), "exec sleep 7002"});
    const auto second = server.start({"new-window", "-d", "-t", "main", "-c", accented.string(), "exec sleep 7003"});
    ASSERT_TRUE(server.tmux({"select-pane", "-t", second, "-T", "Build \u273B café"}));
    const auto work = server.start({"new-session", "-d", "-s", "work", "-c", server.root().string(), "exec sleep 7004"});
    ASSERT_TRUE(server.tmux({"set-option", "-wg", "remain-on-exit", "on"}));
    const auto dead = server.start({"new-window", "-d", "-t", "work", "exec true"});
    ASSERT_TRUE(testing::eventually([&] { return server.tmux({"display-message", "-p", "-t", dead, "#{pane_dead}"}) == "1\n"; }));
    // A control-mode client keeps "work" attached for as long as the test runs.
    const auto client = server.start({"new-session", "-d", "-s", "ctl",
                                      "unset TMUX; sleep 60 | /usr/bin/tmux -u -S '" + server.root().string() +
                                          "/s' -C attach -t work >/dev/null"});
    ASSERT_TRUE(testing::eventually([&] {
        return server.tmux({"display-message", "-p", "-t", work, "#{session_attached}"}) == "1\n";
    }));

    const auto listed = server.listed();
    EXPECT_TRUE(listed.complete);
    const auto& panes = listed.panes;
    ASSERT_EQ(panes.size(), 5u);
    EXPECT_EQ(find(panes, dead), nullptr);
    ASSERT_NE(find(panes, client), nullptr);

    struct Expected {
        std::string id, command, session, window, pane;
        fs::path path;
        bool attached;
    };
    const std::vector<Expected> expected = {
        {first, "sleep 7001", "main", "0", "0", alpha, false},
        {split, "sleep 7002", "main", "0", "1", spaced, false},
        {second, "sleep 7003", "main", "1", "0", accented, false},
        {work, "sleep 7004", "work", "0", "0", server.root(), true},
    };
    const auto hostNames = TmuxParsers::localHostNames();
    for (const auto& e : expected) {
        const TmuxPane* p = find(panes, e.id);
        ASSERT_NE(p, nullptr) << e.id;
        EXPECT_TRUE(TmuxParsers::isPaneID(p->paneId));
        EXPECT_EQ(commandLine(p->pid), e.command) << e.id;  // the pid is the pane's own process
        EXPECT_EQ(p->session, e.session);
        EXPECT_EQ(p->windowIndex, e.window);
        EXPECT_EQ(p->paneIndex, e.pane);
        EXPECT_EQ(p->currentPath, e.path.string());
        EXPECT_EQ(p->attached, e.attached) << e.id;
        ASSERT_TRUE(p->title) << e.id;
        // Untitled panes carry the machine's host name, which rows leave out.
        if (e.id == second)
            EXPECT_EQ(*p->title, "Build \u273B café");
        else
            EXPECT_TRUE(TmuxParsers::isHostName(*p->title, hostNames)) << *p->title;
    }
    const TmuxPane* left = find(panes, first);
    const TmuxPane* right = find(panes, split);
    ASSERT_TRUE(left->columns && right->columns && left->rows && right->rows);
    EXPECT_EQ(*left->columns + 1 + *right->columns, 132);  // one column of border between them
    EXPECT_EQ(*left->rows, 43);
    EXPECT_EQ(*right->rows, 43);
    EXPECT_EQ(find(panes, second)->columns, 132);
}

TEST(TmuxParsersRealServer, ADirectoryNameCannotForgeAPaneLine) {
    if (!fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    TmuxServer server;
    // Any program can make such a directory and work in it.
    const fs::path forged = server.root() / "x\n%77\t4242\tforged\t0\t0\t0\t80\t24\t1\tfake\tforged";
    ASSERT_TRUE(fs::create_directory(forged));
    const auto inForged = server.start({"new-session", "-d", "-s", "main", "-c", forged.string(), "exec sleep 7010"});
    const auto after = server.start({"new-session", "-d", "-s", "after", "-c", server.root().string(), "exec sleep 7011"});
    // tmux itself reports the path with its line break.
    ASSERT_EQ(server.tmux({"display-message", "-p", "-t", inForged, "#{pane_current_path}"}), forged.string() + "\n");

    const auto listed = server.listed();
    EXPECT_TRUE(listed.complete);
    ASSERT_EQ(listed.panes.size(), 2u);
    const TmuxPane* forgedPane = find(listed.panes, inForged);
    const TmuxPane* afterPane = find(listed.panes, after);
    ASSERT_TRUE(forgedPane && afterPane);
    EXPECT_EQ(forgedPane->currentPath, std::nullopt);
    EXPECT_EQ(commandLine(forgedPane->pid), "sleep 7010");
    EXPECT_EQ(afterPane->currentPath, server.root().string());
    EXPECT_EQ(commandLine(afterPane->pid), "sleep 7011");
}

TEST(TmuxParsersRealServer, KeysReachThePaneAsTheirTerminalBytes) {
    if (!fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    TmuxServer server;
    const fs::path received = server.root() / "received";
    // A raw terminal hands every byte on unchanged, signals and flow control included.
    const auto pane = server.start({"new-session", "-d", "-s", "keys",
                                    "stty raw -echo -iexten && exec dd bs=1 of='" + received.string() + "' 2>/dev/null"});
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(received); }));

    std::string expected;
    for (TerminalKey key : TerminalKeys::allCases()) {
        std::vector<std::string> arguments = {"send-keys", "-t", pane};
        for (auto& a : TmuxParsers::keyArguments(key)) arguments.push_back(a);
        ASSERT_TRUE(server.tmux(arguments)) << rawValue(key);
        expected += TerminalText::bytes(key);
        testing::eventually([&] { return fs::file_size(received) >= expected.size(); });
        ASSERT_EQ(printable(testing::readFile(received)), printable(expected)) << "after " << rawValue(key);
    }
}

}  // namespace
}  // namespace nuvik::host
