// The tool's console: 80 columns that wrap, a current row, and moving the
// cursor to a column of that row. Every byte of standard output goes through here.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

#include "platform/text.h"

constexpr int kConsoleWidth = 80;

void con_printf(const char* fmt, ...) ZARIG_PRINTF(1, 2);
void con_write(const char* text, size_t len);
void con_puts(const char* text);  // no line end added
// A document for programs (JSON): written as it is, without the 80-column
// rows, after whatever the current row holds.
void con_write_document(const std::string& text);
// Moves the cursor to column col (0-based) of the current row.
void con_set_column(int col);
int con_column();
// Sends the row as far as it is written; called before input and at exit.
void con_flush();
// True when standard output is a terminal (a console window on Windows).
bool con_output_is_terminal();
// Error stream, written directly (standard output is flushed first so the
// two streams keep their order on a terminal).
void con_eprintf(const char* fmt, ...) ZARIG_PRINTF(1, 2);

// The console window itself, which redirecting standard output does not
// capture: the console output device on Windows, the controlling terminal
// elsewhere, and the error stream when the process has neither. Standard
// output is flushed first so that the two keep their order on screen.
void con_window_printf(const char* fmt, ...) ZARIG_PRINTF(1, 2);
// To the console window or, when `window` is false, to standard output.
void con_vprint(bool window, const char* fmt, va_list ap);
void con_printf_to(bool window, const char* fmt, ...) ZARIG_PRINTF(2, 3);

// Test hooks: collect standard output in memory instead of writing it; what
// goes to the console window meanwhile is collected apart.
void con_capture_begin();
std::string con_capture_end();
std::string con_window_capture_end();
