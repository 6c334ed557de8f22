#include <filesystem>
#include <regex>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Config/HostPortRecord.hpp"
#include "Devices/DeviceStore.hpp"
#include "Devices/DeviceTestSupport.hpp"
#include "Devices/MemoryPreviewKeys.hpp"
#include "Devices/PairCommand.hpp"
#include "Devices/PairingQR.hpp"
#include "nuvik/pairing/Pairing.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

struct Captured {
    std::vector<std::string> out, err;
    std::string written;
};

struct CommandFixture {
    TemporaryDirectory dir;
    fs::path data = fs::path(dir.path()) / "data";
    Captured captured;
    PairCommand::TailnetRoutes routes;
    std::vector<int> askedPorts;

    PairCommand::Context context() {
        PairCommand::Context c;
        c.dataDirectory = data;
        c.configuredPort = 47800;
        c.executable = fs::path("/opt/nuvik/bin/nuvik-host");
        c.tailnet = [this](int port, const fs::path& directory) {
            askedPorts.push_back(port);
            EXPECT_EQ(directory, data);
            return routes;
        };
        c.timeOfDay = [](Date date) { return "at " + DateCoding::format(date); };
        c.print = [this](std::string_view line) { captured.out.emplace_back(line); };
        c.printError = [this](std::string_view line) { captured.err.emplace_back(line); };
        c.write = [this](std::string_view text) { captured.written += text; };
        return c;
    }
    void hostRunsOn(int port) { ASSERT_TRUE(HostPortRecord::write(port, static_cast<std::int32_t>(::getpid()), data)); }
};

// The code as printed ("ABCD-EFGH") and the rest of the first line.
std::string printedCode(const std::string& line) {
    static const std::regex form(R"(^Pairing code: ([A-Z2-9]{4})-([A-Z2-9]{4})  \(one use, expires at (.*)\)$)");
    std::smatch m;
    if (!std::regex_match(line, m, form)) return {};
    return m[1].str() + m[2].str();
}

// The pid of a process that has ended and been reaped.
std::int32_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<std::int32_t>(child);
}

TEST(PairCommand, PrintsAUsableCodeTheLocalAddressAndThePublishingCommand) {
    CommandFixture f;
    f.data = fs::path(f.dir.path()) / "it's data";  // a quote the shell must get back
    f.hostRunsOn(47990);
    auto status = PairCommand::run(std::nullopt, f.context());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(f.captured.err.empty());
    EXPECT_EQ(f.askedPorts, std::vector<int>{47990});
    ASSERT_EQ(f.captured.out.size(), 4u);
    const std::string code = printedCode(f.captured.out[0]);
    ASSERT_EQ(code.size(), 8u) << f.captured.out[0];
    EXPECT_EQ(f.captured.out[1], "Host URL:     http://127.0.0.1:47990  (this Mac only)");
    EXPECT_EQ(f.captured.out[2],
              "To reach this host from your iPhone, publish it on your tailnet once with Nuvik's checked command:");
    EXPECT_EQ(f.captured.out[3], "  NUVIK_DATA_DIR='" + std::string(f.dir.path()) +
                                     "/it'\\''s data' '/opt/nuvik/bin/nuvik-host' serve-route publish");
    EXPECT_TRUE(f.captured.written.empty());

    // The expiry shown is the stored one.
    const auto codes = testing::codesIn(f.data / "pairing-codes.json");
    ASSERT_EQ(codes.codes.size(), 1u);
    EXPECT_NE(f.captured.out[0].find("expires at " + DateCoding::format(codes.codes[0].expiresAt) + ")"),
              std::string::npos);
    EXPECT_EQ(testing::fileText(f.data / "pairing-codes.json").find(code), std::string::npos);

    // The printed code pairs a device once, typed as shown.
    DeviceStore store(f.data, std::nullopt, std::make_shared<testing::MemoryKeys>());
    const std::string shown = code.substr(0, 4) + "-" + code.substr(4);
    EXPECT_TRUE(store.pair(shown, "Phone"));
    EXPECT_FALSE(store.pair(shown, "Phone"));
}

TEST(PairCommand, ShellQuotingGivesBackTheExactPath) {
    for (const std::string path : {"/plain/path", "/with space/and 'quote'", "/a'b", "/$HOME/`x`/\\n", "''"}) {
        testing::ChildProcess shell("/bin/sh", "sh", {"-c", "printf %s " + PairCommand::shellQuoted(path)}, {});
        auto finished = shell.wait(std::chrono::seconds(10));
        ASSERT_TRUE(finished) << path;
        EXPECT_EQ(finished->out, path);
    }
}

TEST(PairCommand, WithoutARunningHostTheConfiguredPortStandsIn) {
    for (const bool stale : {false, true}) {
        CommandFixture f;
        if (stale) {
            ASSERT_TRUE(HostPortRecord::write(47991, endedProcess(), f.data));
        }
        auto context = f.context();
        context.processRuns = &PairCommand::processRuns;
        context.executable.reset();
        auto status = PairCommand::run(std::nullopt, context);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(f.askedPorts, std::vector<int>{47800});
        ASSERT_EQ(f.captured.out.size(), 4u) << stale;
        EXPECT_EQ(f.captured.out[1], "Host URL:     http://127.0.0.1:47800  (this Mac only)");
        EXPECT_TRUE(f.captured.out[3].ends_with("' nuvik-host serve-route publish")) << f.captured.out[3];
        EXPECT_EQ(testing::codesIn(f.data / "pairing-codes.json").codes.size(), 1u);
    }
}

TEST(PairCommand, AGivenURLMustBeARouteToTheRunningHost) {
    struct Case {
        const char* name;
        bool running;
        std::vector<std::string> routes;
        std::string error;
    };
    const std::string url = "https://mac.tail1234.ts.net:8443";
    const std::string gone = url +
                             " no longer reaches this host, so no pairing code was created. In Nuvik Dadovedov, open "
                             "Local Host Setup and choose Check iPhone Setup again.";
    const std::vector<Case> cases = {
        {"host not running", false, {url},
         "The host is not running, so no pairing code was created. In Nuvik Dadovedov, open Local Host Setup, enable "
         "the host, and choose Check iPhone Setup again."},
        {"no routes known", true, {}, gone},
        {"another route", true, {"https://mac.tail1234.ts.net"}, gone},
        {"differs in case", true, {"https://Mac.tail1234.ts.net:8443"}, gone},
    };
    for (const auto& c : cases) {
        CommandFixture f;
        if (c.running) f.hostRunsOn(47992);
        f.routes.urls = c.routes;
        auto status = PairCommand::run(url, f.context());
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(*status, 1) << c.name;
        EXPECT_EQ(f.captured.err, std::vector<std::string>{c.error}) << c.name;
        EXPECT_TRUE(f.captured.out.empty()) << c.name;
        EXPECT_FALSE(fs::exists(f.data / "pairing-codes.json")) << c.name;
    }
}

TEST(PairCommand, ATailnetRouteIsShownWithAQRCodeOnlyOnATerminal) {
    const std::string url = "https://mac.tail1234.ts.net:8443";
    for (const bool terminal : {true, false}) {
        for (const bool named : {true, false}) {
            CommandFixture f;
            f.hostRunsOn(47993);
            f.routes.urls = {"https://mac.tail1234.ts.net", url};
            f.routes.endpoint = url;
            auto context = f.context();
            context.outputIsTerminal = terminal;
            auto status = PairCommand::run(named ? std::optional<std::string>(url) : std::nullopt, context);
            ASSERT_TRUE(status);
            EXPECT_EQ(*status, 0);
            ASSERT_EQ(f.captured.out.size(), 2u);
            const std::string code = printedCode(f.captured.out[0]);
            ASSERT_EQ(code.size(), 8u);
            EXPECT_EQ(f.captured.out[1], "Host URL:     " + url);
            if (!terminal) {
                EXPECT_TRUE(f.captured.written.empty());
                continue;
            }
            // The drawing is of the pairing link with the undivided code.
            const auto drawing = PairingQR::lines(url, code);
            ASSERT_TRUE(drawing);
            std::string expected = "\nOr scan this with Nuvik on your iPhone:\n\n";
            for (const auto& line : *drawing) expected += line + "\n";
            EXPECT_EQ(f.captured.written, expected);
            const auto matrix = PairingQR::matrix(PairingLink{url, code}.string());
            ASSERT_TRUE(matrix);
            EXPECT_EQ(drawing->size(), (matrix->size() + 4 + 1) / 2);
        }
    }
}

TEST(PairCommand, ADataDirectoryThatCannotBeMadeIsAnErrorWithNothingPrinted) {
    CommandFixture f;
    testing::putText(fs::path(f.dir.path()) / "file", "x");
    auto context = f.context();
    context.dataDirectory = fs::path(f.dir.path()) / "file" / "data";
    auto status = PairCommand::run(std::nullopt, context);
    EXPECT_FALSE(status);
    EXPECT_TRUE(f.captured.out.empty());
    EXPECT_TRUE(f.captured.err.empty());
}

std::map<std::string, std::string> hostEnvironment(const TemporaryDirectory& home) {
    return {{"HOME", home.path()}, {"NUVIK_DATA_DIR", home.path() + "/data"}, {"PATH", "/usr/bin:/bin"}};
}

TEST(PairCommandExecutable, PrintsACodeThatPairsAndNoDrawingIntoAPipe) {
    TemporaryDirectory home;
    const auto finished = testing::runHost(NUVIK_HOST_EXE, {"pair"}, hostEnvironment(home));
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.err, "");
    std::vector<std::string> lines;
    std::stringstream out(finished.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << finished.out;
    static const std::regex first(R"(^Pairing code: ([A-Z2-9]{4})-([A-Z2-9]{4})  \(one use, expires \d\d:\d\d\)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, first)) << lines[0];
    EXPECT_EQ(lines[1], "Host URL:     http://127.0.0.1:47800  (this Mac only)");
    const std::string exe = fs::canonical(NUVIK_HOST_EXE).string();
    EXPECT_EQ(lines[3], "  NUVIK_DATA_DIR='" + home.path() + "/data' '" + exe + "' serve-route publish");

    DeviceStore store(fs::path(home.path()) / "data", std::nullopt, std::make_shared<testing::MemoryKeys>());
    EXPECT_TRUE(store.pair(m[1].str() + m[2].str(), "Phone"));
}

TEST(PairCommandExecutable, RefusesAURLWhileNoHostRuns) {
    TemporaryDirectory home;
    const auto finished = testing::runHost(NUVIK_HOST_EXE, {"pair", "--url", "https://mac.tail1234.ts.net"},
                                           hostEnvironment(home));
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err,
              "The host is not running, so no pairing code was created. In Nuvik Dadovedov, open Local Host Setup, "
              "enable the host, and choose Check iPhone Setup again.\n");
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / "data" / "pairing-codes.json"));
}

// Finder patterns: a dark 7x7 ring, a light ring inside it, a dark 3x3 core.
bool finderAt(const PairingQR::Matrix& m, std::size_t row, std::size_t column) {
    for (std::size_t y = 0; y < 7; ++y) {
        for (std::size_t x = 0; x < 7; ++x) {
            const std::size_t ring = std::max(y > 3 ? y - 3 : 3 - y, x > 3 ? x - 3 : 3 - x);
            const bool dark = ring != 2;
            if (m[row + y][column + x] != dark) return false;
        }
    }
    return true;
}

TEST(PairingQRCode, IsASquareCodeWithItsFinderPatternsInPlace) {
    for (const std::string& text : std::vector<std::string>{
             "nuvik://pair?host=https%3A%2F%2Fmac.ts.net&code=ABCD2345", "x", std::string(1000, 'a')}) {
        const auto m = PairingQR::matrix(text);
        ASSERT_TRUE(m) << text.size();
        const std::size_t side = m->size();
        ASSERT_GE(side, 21u);
        EXPECT_EQ((side - 21) % 4, 0u);
        for (const auto& row : *m) ASSERT_EQ(row.size(), side);
        EXPECT_TRUE(finderAt(*m, 0, 0));
        EXPECT_TRUE(finderAt(*m, 0, side - 7));
        EXPECT_TRUE(finderAt(*m, side - 7, 0));
        EXPECT_FALSE(finderAt(*m, side - 7, side - 7));
        // The dark module beside the bottom-left finder is in every code.
        EXPECT_TRUE((*m)[side - 8][8]);
    }
    // Level M holds at most 2,331 bytes.
    EXPECT_TRUE(PairingQR::matrix(std::string(2331, 'a')));
    EXPECT_FALSE(PairingQR::matrix(std::string(2332, 'a')));
    EXPECT_FALSE(PairingQR::matrix(std::string(5000, 'a')));
}

// Drawn columns of a line: each half-block or blank is one.
std::size_t columns(const std::string& line) {
    std::size_t n = 0;
    for (unsigned char c : line)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

TEST(PairingQRCode, DrawsTwoRowsPerLineInsideTheQuietZone) {
    const PairingQR::Matrix full(25, std::vector<bool>(25, true));
    const auto lines = PairingQR::render(full, 2);
    ASSERT_EQ(lines.size(), 15u);
    for (const auto& line : lines) EXPECT_EQ(columns(line), 29u);
    const std::string blank(29, ' ');
    std::string block;
    for (int i = 0; i < 25; ++i) block += "\u2588";
    std::string upper;
    for (int i = 0; i < 25; ++i) upper += "\u2580";
    EXPECT_EQ(lines[0], blank);
    EXPECT_EQ(lines[1], "  " + block + "  ");
    EXPECT_EQ(lines[13], "  " + upper + "  ");  // row 26 dark, row 27 margin
    EXPECT_EQ(lines[14], blank);                // row 28 margin, no row 29

    PairingQR::Matrix single(1, std::vector<bool>(1, true));
    EXPECT_EQ(PairingQR::render(single, 2), (std::vector<std::string>{"     ", "  \u2580  ", "     "}));

    const PairingQR::Matrix lower = {{false, true}, {true, false}};
    EXPECT_EQ(PairingQR::render(lower, 0), (std::vector<std::string>{"\u2584\u2580"}));
    EXPECT_EQ(PairingQR::render(lower, 1), (std::vector<std::string>{"  \u2584 ", " \u2580  "}));
}

TEST(PairingQRCode, PrintsNothingOffATerminal) {
    std::string written;
    auto write = [&](std::string_view text) { written += text; };
    PairingQR::print("https://mac.ts.net", "ABCD2345", false, write);
    EXPECT_EQ(written, "");
    PairingQR::print("https://mac.ts.net", std::string(3000, 'A'), true, write);
    EXPECT_EQ(written, "");  // too long for a code
    PairingQR::print("https://mac.ts.net", "ABCD2345", true, write);
    EXPECT_TRUE(written.starts_with("\nOr scan this with Nuvik on your iPhone:\n\n")) << written;
    EXPECT_TRUE(written.ends_with("\n"));
}

}  // namespace
}  // namespace nuvik::host
