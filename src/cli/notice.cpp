/*
 * Formats a notice into a buffer of exactly the needed size, then sends it to a window message or
 * the console, as the edition asks.
 */
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "cli/run.h"
#include "platform/console.h"

void print_notice(const Run& run, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_list ap2;
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    std::vector<char> text(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), fmt, ap2);
    va_end(ap2);
    if (run.ed && run.ed->window_messages)
        con_window_printf("%s", text.data());
    else
        con_write(text.data(), static_cast<size_t>(n));
}
