#include "platform/keyboard.h"

#include <cerrno>
#include <cstdio>

#include "platform/console.h"

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#else
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

bool g_test_input = false;
std::string g_test_text;
size_t g_test_pos = 0;

// Standard input is read byte by byte without stdio buffering, so the key
// presses of the usage pages and the answers to prompts share one stream.
int read_byte() {
    if (g_test_input) {
        if (g_test_pos >= g_test_text.size()) return -1;
        return static_cast<unsigned char>(g_test_text[g_test_pos++]);
    }
#ifdef _WIN32
    int c = fgetc(stdin);
    return c == EOF ? -1 : c;
#else
    unsigned char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
#endif
}

bool input_is_terminal() {
    if (g_test_input) return false;
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(0) != 0;
#endif
}

#ifndef _WIN32
// The mode to give back when a signal ends the process during a key press.
termios g_cooked_mode;
volatile sig_atomic_t g_raw = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[sizeof kEndingSignals / sizeof kEndingSignals[0]];

void restore_and_end(int sig) {
    if (g_raw) tcsetattr(0, TCSANOW, &g_cooked_mode);
    // The signal's own end, so that the caller sees how the tool ended.
    signal(sig, SIG_DFL);
    raise(sig);
}

void catch_ending_signals() {
    struct sigaction sa = {};
    sa.sa_handler = restore_and_end;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
        sigaction(kEndingSignals[i], &sa, &g_previous[i]);
}

void release_ending_signals() {
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
        sigaction(kEndingSignals[i], &g_previous[i], nullptr);
}
#endif

}  // namespace

int kbd_get_key() {
    con_flush();
    if (g_test_input) return read_byte();
#ifdef _WIN32
    if (_isatty(_fileno(stdin))) {
        int c = _getch();
        if (c == 0 || c == 0xE0) _getch();  // extended keys come in two parts
        return c;
    }
    return read_byte();
#else
    if (!isatty(0)) return read_byte();
    if (tcgetattr(0, &g_cooked_mode) != 0) return read_byte();
    termios raw = g_cooked_mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Ctrl-C, a closed terminal or a kill while the keys do not echo must
    // leave the user's terminal as it was.
    catch_ending_signals();
    g_raw = 1;
    tcsetattr(0, TCSANOW, &raw);
    int c = read_byte();
    tcsetattr(0, TCSANOW, &g_cooked_mode);
    g_raw = 0;
    release_ending_signals();
    return c;
#endif
}

int kbd_get_char() {
    con_flush();
    return read_byte();
}

int kbd_get_choice() {
    con_flush();
    if (input_is_terminal()) return read_byte();
    // A script answers a choice with a line: its first character counts, and
    // the rest of it is no file name.
    int first = read_byte();
    for (int c = first; c >= 0 && c != '\n';) c = read_byte();
    return first;
}

bool kbd_get_line(std::string& line) {
    con_flush();
    line.clear();
    int c = read_byte();
    if (c < 0) return false;
    while (c >= 0 && c != '\n') {
        if (c != '\r') line.push_back(static_cast<char>(c));
        c = read_byte();
    }
    return true;
}

void kbd_set_test_input(const std::string& text) {
    g_test_input = true;
    g_test_text = text;
    g_test_pos = 0;
}

void kbd_clear_test_input() {
    g_test_input = false;
    g_test_text.clear();
    g_test_pos = 0;
}
