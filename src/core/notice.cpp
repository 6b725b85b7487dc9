/*
 * Forwards a formatted message, choosing its destination by edition; no edition means false.
 */
#include <cstdarg>

#include "core/run.h"
#include "platform/console.h"

void print_notice(const Run& run, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    con_vprint(run.ed && run.ed->window_messages, fmt, ap);
    va_end(ap);
}
