#include "platform/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The row being written. Text already sent to the stream is counted in `sent`;
// what lies beyond it can still be overwritten by a later cursor move.
struct ConsoleState {
    std::string row;
    size_t sent = 0;
    // Column of the next character, 0 to 79 between calls; it may lie left of the row's end after
    // a carriage return or beyond it after con_set_column.
    int col = 0;
    bool capturing = false;
    std::string captured;
    std::string window_captured;
    // Set at the first attempt, so a window that could not be opened is not tried again for each
    // message.
    bool window_probed = false;
#ifdef _WIN32
    HANDLE window = INVALID_HANDLE_VALUE;
#else
    int window = -1;
#endif
#ifdef _WIN32
    bool real_console = false;
    bool probed = false;
#endif
};

ConsoleState g_con;

void emit(const char* p, size_t n) {
    if (n == 0) return;
    if (g_con.capturing) {
        g_con.captured.append(p, n);
        return;
    }
    fwrite(p, 1, n, stdout);
}

#ifdef _WIN32
bool real_console() {
    // The device is asked once and the answer kept, while capturing is read at each call, so a
    // capture started later still goes through the row.
    if (!g_con.probed) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        g_con.real_console = GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0;
        g_con.probed = true;
    }
    return g_con.real_console && !g_con.capturing;
}
#endif

void end_row() {
    // The part before sent is out already; sending the whole row would print it twice.
    if (g_con.sent < g_con.row.size()) emit(g_con.row.data() + g_con.sent, g_con.row.size() - g_con.sent);
    emit("\n", 1);
    g_con.row.clear();
    g_con.sent = 0;
    g_con.col = 0;
}

// Texts from images reach the console too (stored names): other control
// characters, escape sequences among them, are shown and never obeyed.
char shown_char(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\r' && c != '\t') || u == 0x7F) return '?';
    return c;
}

void put_char(char c) {
    c = shown_char(c);
    if (c == '\n') {
        end_row();
        return;
    }
    if (c == '\r') {
        g_con.col = 0;
        return;
    }
    if (c == '\t') {
        // Tab stops are 8 columns apart: column 10 moves to 16, while 72 to 79 give 80, which ends
        // the row.
        int next = (g_con.col / 8 + 1) * 8;
        if (next >= kConsoleWidth) {
            end_row();
            return;
        }
        while (g_con.col < next) put_char(' ');
        return;
    }
    size_t col = static_cast<size_t>(g_con.col);
    if (col < g_con.sent) {
        // The covered text has left already (a flush for input came between):
        // continue after it rather than duplicate what is on screen.
        col = g_con.sent;
    }
    // A column beyond the text is filled up here: with 4 characters in the row and column 10, six
    // spaces go in before c.
    if (g_con.row.size() < col) g_con.row.append(col - g_con.row.size(), ' ');
    if (col < g_con.row.size())
        g_con.row[col] = c;
    else
        g_con.row.push_back(c);
    g_con.col = static_cast<int>(col) + 1;
    // Reaching the last column moves the cursor to the next row, as the console does.
    if (g_con.col >= kConsoleWidth) end_row();
}

}  // namespace

void con_write(const char* text, size_t len) {
#ifdef _WIN32
    if (real_console()) {
        for (size_t i = 0; i < len; ++i) fputc(shown_char(text[i]), stdout);
        return;
    }
#endif
    for (size_t i = 0; i < len; ++i) put_char(text[i]);
}

void con_write_document(const std::string& text) {
    // The unfinished row goes out first without a line end, and the next row starts at column 0
    // whatever the document ends with.
    if (g_con.sent < g_con.row.size()) emit(g_con.row.data() + g_con.sent, g_con.row.size() - g_con.sent);
    g_con.row.clear();
    g_con.sent = 0;
    g_con.col = 0;
    std::string shown_text = text;
    for (char& c : shown_text) c = shown_char(c);
    emit(shown_text.data(), shown_text.size());
}

void con_puts(const char* text) { con_write(text, strlen(text)); }

namespace {

// The formatted text, or an empty one for a format that fails.
std::string vformat(const char* fmt, va_list ap) {
    char small[512];
    // The first vsnprintf uses up ap, so the second pass for long text needs its own copy.
    va_list ap2;
    va_copy(ap2, ap);
    const int n = vsnprintf(small, sizeof small, fmt, ap);
    std::string out;
    // n leaves out the terminator: 511 characters still fit in small, 512 need the second pass
    // with 513 bytes.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        vsnprintf(big.data(), big.size(), fmt, ap2);
        out.assign(big.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

}  // namespace

void con_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string text = vformat(fmt, ap);
    va_end(ap);
    con_write(text.data(), text.size());
}

void con_set_column(int col) {
    if (col < 0) col = 0;
    if (col >= kConsoleWidth) col = kConsoleWidth - 1;
#ifdef _WIN32
    if (real_console()) {
        fflush(stdout);
        HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (GetConsoleScreenBufferInfo(h, &info)) {
            COORD pos = info.dwCursorPosition;
            pos.X = static_cast<SHORT>(col);
            SetConsoleCursorPosition(h, pos);
        }
        return;
    }
#endif
    // Just the position changes; put_char adds the padding once a character follows, so a move
    // alone leaves no trailing spaces.
    g_con.col = col;
}

int con_column() {
#ifdef _WIN32
    if (real_console()) {
        fflush(stdout);
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return info.dwCursorPosition.X;
        return 0;
    }
#endif
    return g_con.col;
}

void con_flush() {
    if (g_con.sent < g_con.row.size()) {
        emit(g_con.row.data() + g_con.sent, g_con.row.size() - g_con.sent);
        g_con.sent = g_con.row.size();
    }
    if (!g_con.capturing) fflush(stdout);
}

namespace {

void open_window() {
    g_con.window_probed = true;
#ifdef _WIN32
    g_con.window = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
#else
    // O_NOCTTY: a process without a terminal must not acquire one by asking.
    g_con.window = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
#endif
}

bool window_write(const char* p, size_t n) {
    if (!g_con.window_probed) open_window();
#ifdef _WIN32
    if (g_con.window == INVALID_HANDLE_VALUE) return false;
    while (n > 0) {
        DWORD done = 0;
        if (!WriteFile(g_con.window, p, static_cast<DWORD>(n), &done, nullptr) || done == 0) return false;
        p += done;
        n -= done;
    }
    return true;
#else
    if (g_con.window < 0) return false;
    while (n > 0) {
        const ssize_t done = write(g_con.window, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
#endif
}

}  // namespace

void con_window_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    con_vprint(true, fmt, ap);
    va_end(ap);
}

void con_printf_to(bool window, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    con_vprint(window, fmt, ap);
    va_end(ap);
}

void con_vprint(bool window, const char* fmt, va_list ap) {
    std::string text = vformat(fmt, ap);
    if (!window) {
        con_write(text.data(), text.size());
        return;
    }
    // Texts from images reach the window too; they are shown, never obeyed.
    for (char& c : text) c = shown_char(c);
    if (g_con.capturing) {
        g_con.window_captured += text;
        return;
    }
    con_flush();
    if (window_write(text.data(), text.size())) return;
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

void con_eprintf(const char* fmt, ...) {
    con_flush();
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
}

void con_capture_begin() {
    // Done while capturing is still false, so text pending from before goes to the real output and
    // not into the capture.
    con_flush();
    g_con.row.clear();
    g_con.sent = 0;
    g_con.col = 0;
    g_con.captured.clear();
    g_con.window_captured.clear();
    g_con.capturing = true;
}

std::string con_capture_end() {
    // Done before capturing is cleared, so that an unfinished row ends up in the captured text.
    con_flush();
    g_con.capturing = false;
    g_con.row.clear();
    g_con.sent = 0;
    g_con.col = 0;
    std::string out;
    out.swap(g_con.captured);
    return out;
}

// Hands over the window text and leaves it empty. It can follow con_capture_end, which does not
// touch that text, but must come before the next con_capture_begin, which clears it.
std::string con_window_capture_end() {
    std::string out;
    out.swap(g_con.window_captured);
    return out;
}

bool con_output_is_terminal() {
    if (g_con.capturing) return false;
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(1) != 0;
#endif
}
