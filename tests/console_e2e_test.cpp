// The programs at a terminal: the listing as a console shows it (through the
// Windows console's cursor functions when the programs are the Windows
// builds), the same listing from the Windows and the Linux build, the
// terminal's mode after a usage page or prompt is interrupted, and answers
// typed at a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "e2e_fixtures.h"
#include "image_builder.h"
#include "platform/files.h"

namespace {

const int kTimeoutMs = 20000;

Bytes demo_image() {
    Bytes demo;
    EXPECT_TRUE(file_read_all(std::string(ZARIG_BUILD_DIR) + "/demo.bin", demo));
    return demo;
}

// The screen a terminal shows for what a program wrote: text, line ends and
// the cursor and erase sequences a console renderer sends. Rows lose their
// trailing blanks; the screen is tall enough that nothing scrolls.
std::vector<std::string> screen_of(const std::string& raw, bool* had_sequences) {
    std::vector<std::string> rows(1);
    size_t row = 0, col = 0;
    auto cell = [&]() -> char& {
        while (rows.size() <= row) rows.emplace_back();
        if (rows[row].size() <= col) rows[row].resize(col + 1, ' ');
        return rows[row][col];
    };
    *had_sequences = false;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            ++row;
        } else if (c == '\b') {
            if (col > 0) --col;
        } else if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == ']') {
            // A window title: up to BEL or ESC backslash.
            i += 2;
            while (i < raw.size() && raw[i] != '\a' && !(raw[i] == '\x1b' && i + 1 < raw.size())) ++i;
            if (i < raw.size() && raw[i] == '\x1b') ++i;
        } else if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
            *had_sequences = true;
            i += 2;
            std::vector<int> params(1, 0);
            bool any = false;
            while (i < raw.size() && ((raw[i] >= '0' && raw[i] <= '9') || raw[i] == ';' || raw[i] == '?')) {
                if (raw[i] == ';') {
                    params.push_back(0);
                } else if (raw[i] != '?') {
                    params.back() = params.back() * 10 + (raw[i] - '0');
                    any = true;
                }
                ++i;
            }
            if (i >= raw.size()) break;
            const int n = any && params[0] > 0 ? params[0] : 1;
            switch (raw[i]) {
                case 'C': col += static_cast<size_t>(n); break;
                case 'D': col = col >= static_cast<size_t>(n) ? col - static_cast<size_t>(n) : 0; break;
                case 'A': row = row >= static_cast<size_t>(n) ? row - static_cast<size_t>(n) : 0; break;
                case 'B': row += static_cast<size_t>(n); break;
                case 'G': col = static_cast<size_t>(n - 1); break;
                case 'H':
                case 'f':
                    row = static_cast<size_t>(n - 1);
                    col = params.size() > 1 && params[1] > 0 ? static_cast<size_t>(params[1] - 1) : 0;
                    break;
                case 'K':
                    if (row < rows.size() && rows[row].size() > col) rows[row].resize(col);
                    break;
                case 'J':
                    if (params[0] == 2) rows.assign(1, std::string());
                    break;
                default: break;  // colours, cursor shape and the like
            }
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            cell() = c;
            ++col;
        }
    }
    for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// Piped text as rows, trimmed as the screen's rows are.
std::vector<std::string> rows_of(const std::string& text) {
    std::vector<std::string> rows;
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string r = text.substr(from, end - from);
        r.erase(r.find_last_not_of(' ') + 1);
        rows.push_back(r);
        from = end + 1;
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

Bytes vga_rom(uint16_t n) { return e2e_fixture::option_rom(n, n); }

// An image with two VGA ROMs, so that release and extract ask which.
Bytes two_vga_roms() {
    ImageSpec s = basic_image_spec(0x100000);
    for (uint16_t n = 1; n <= 2; ++n)
        s.modules.push_back(e2e_fixture::module(static_cast<uint16_t>(0x4080 + n - 1), "vga" + std::to_string(n) + ".rom",
                                                vga_rom(n)));
    return e2e_fixture::build(s);
}

e2e::Invocation listing_of_demo(const e2e::Scratch& dir, const char* program) {
    dir.write("demo.bin", demo_image());
    e2e::Invocation inv;
    inv.program = program;
    inv.argv0 = "zarig";
    inv.args = {"demo.bin", "/d"};
    inv.cwd = dir.path;
    return inv;
}

}  // namespace

// The listing's columns come from moving the cursor on a console and from
// padding elsewhere; a terminal shows both alike.
TEST(ConsoleRun, AListingOnATerminalShowsThePipedRows) {
    e2e::Scratch dir;
    const e2e::Invocation inv = listing_of_demo(dir, ZARIG_BIN);
    const e2e::Output piped = e2e::run(inv);
    ASSERT_EQ(piped.code, 0);

    e2e::Terminal t;
    ASSERT_TRUE(t.start(inv));
    ASSERT_TRUE(t.finish(kTimeoutMs)) << t.seen;
    ASSERT_TRUE(WIFEXITED(t.status)) << t.status;
    EXPECT_EQ(WEXITSTATUS(t.status), 0);
    bool sequences = false;
    const std::vector<std::string> screen = screen_of(t.seen, &sequences);
    EXPECT_EQ(screen, rows_of(piped.out));
    // Under Wine the program's output is a console, drawn by Wine's renderer
    // with cursor sequences: the cursor functions were the ones used.
    if (e2e::windows_programs()) {
        EXPECT_TRUE(sequences);
    }
}

TEST(ConsoleRun, TheWindowsBuildListsTheDemoImageAsTheLinuxBuild) {
    if (!e2e::windows_programs()) GTEST_SKIP() << "compares the Windows build with this one: the Windows test run";
    struct Case {
        const char* windows;
        const char* native;
        const char* argv0;
    } cases[] = {
        {ZARIG_BIN, e2e::native_zarig_program(), "zarig"},
        {ZARIG_LEGACY_BIN, e2e::native_legacy_program(), "zarig-legacy"},
    };
    for (const Case& c : cases) {
        e2e::Scratch dir;
        e2e::Invocation inv = listing_of_demo(dir, c.windows);
        inv.argv0 = c.argv0;
        const e2e::Output windows = e2e::run(inv);  // line ends already plain
        inv.program = c.native;
        const e2e::Output native = e2e::run(inv);
        EXPECT_EQ(windows.code, 0) << c.argv0;
        EXPECT_EQ(windows.code, native.code) << c.argv0;
        EXPECT_EQ(windows.out, native.out) << c.argv0;
        EXPECT_GT(native.out.size(), 1000u) << c.argv0;
    }
}

// Ctrl-C, a closed terminal or a kill at a usage page or a prompt: the program
// ends by that signal and the terminal echoes and edits lines again.
TEST(ConsoleRun, AnInterruptedPageOrPromptLeavesTheTerminalAsItWas) {
    E2E_POSIX_ONLY("signals and terminal modes");
    e2e::Scratch dir;
    dir.write("demo.bin", demo_image());
    dir.write("two.bin", two_vga_roms());
    struct Case {
        const char* where;
        std::vector<std::string> args;
        const char* wait_text;
        bool raw_while_waiting;
        int signal;
        bool by_key;  // Ctrl-C typed at the terminal rather than sent
    } cases[] = {
        {"usage page", {}, "[Press any key....]", true, SIGINT, true},
        {"usage page", {}, "[Press any key....]", true, SIGTERM, false},
        {"usage page", {}, "[Press any key....]", true, SIGHUP, false},
        {"usage page", {}, "[Press any key....]", true, SIGQUIT, false},
        {"choice prompt", {"two.bin", "/vga", "extract"}, "Enter a choice:", false, SIGINT, true},
        {"name prompt", {"demo.bin", "/fnt0", "extract"}, "Name: (", false, SIGTERM, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where) + " " + strsignal(c.signal));
        e2e::Invocation inv;
        inv.program = ZARIG_BIN;
        inv.argv0 = "zarig";
        inv.args = c.args;
        inv.cwd = dir.path;
        e2e::Terminal t;
        ASSERT_TRUE(t.start(inv));
        // Read before the program runs: it may switch to raw mode at once.
        const termios before = t.initial;
        ASSERT_TRUE(before.c_lflag & ECHO);
        ASSERT_TRUE(t.wait_for(c.wait_text, kTimeoutMs)) << t.seen;
        if (c.raw_while_waiting) {
            // The text comes before the key is awaited: wait for the mode change.
            bool raw = false;
            for (int i = 0; i < 2000 && !raw; ++i) {
                raw = !(t.mode().c_lflag & ECHO);
                if (!raw) usleep(1000);
            }
            ASSERT_TRUE(raw) << "no key press awaited without echo";
        }
        if (c.by_key)
            t.send(std::string(1, static_cast<char>(before.c_cc[VINTR])));
        else
            kill(t.pid, c.signal);
        ASSERT_TRUE(t.finish(kTimeoutMs));
        EXPECT_TRUE(WIFSIGNALED(t.status) && WTERMSIG(t.status) == c.signal) << t.status;
        const termios after = t.mode();
        EXPECT_EQ(after.c_lflag & (ECHO | ICANON), before.c_lflag & (ECHO | ICANON));
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    }
}

// At a terminal the choice is one character and the rest of the typed line
// is what the name prompt reads.
TEST(ConsoleRun, AtATerminalTheNamePromptReadsTheRestOfTheChoiceLine) {
    E2E_POSIX_ONLY("a terminal's line discipline");
    e2e::Scratch dir;
    dir.write("two.bin", two_vga_roms());
    e2e::Invocation inv;
    inv.program = ZARIG_BIN;
    inv.args = {"two.bin", "/vga", "extract"};
    inv.cwd = dir.path;
    e2e::Terminal t;
    ASSERT_TRUE(t.start(inv));
    ASSERT_TRUE(t.wait_for("Enter a choice:", kTimeoutMs)) << t.seen;
    t.send("2mine.rom\n");
    ASSERT_TRUE(t.finish(kTimeoutMs)) << t.seen;
    EXPECT_NE(t.seen.find("[VGA-2] ROM extracted to \"mine.rom\""), std::string::npos) << t.seen;
    EXPECT_EQ(dir.read("mine.rom"), vga_rom(2));
}
