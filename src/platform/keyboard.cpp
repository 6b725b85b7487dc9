#include "platform/keyboard.h"

#include <cerrno>
#include <cstdio>

#include "platform/console.h"

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#else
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
    termios old_mode;
    if (tcgetattr(0, &old_mode) != 0) return read_byte();
    termios raw = old_mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
    int c = read_byte();
    tcsetattr(0, TCSANOW, &old_mode);
    return c;
#endif
}

int kbd_get_char() {
    con_flush();
    return read_byte();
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
