/*
 * Ends the process early, running one registered hook and flushing the console on the way out.
 */
#include "platform/fatal.h"

#include <cstdlib>

#include "platform/console.h"

namespace {
ExitHook g_hook = nullptr;
void* g_hook_ctx = nullptr;
}  // namespace

void set_exit_hook(ExitHook hook, void* ctx) {
    g_hook = hook;
    g_hook_ctx = ctx;
}

void clear_exit_hook() {
    g_hook = nullptr;
    g_hook_ctx = nullptr;
}

void end_process(int code) {
    ExitHook hook = g_hook;
    g_hook = nullptr;  // a failure inside the hook must not run it again
    if (hook) hook(g_hook_ctx);
    // Comes after the hook, so an unfinished row printed there is sent too.
    con_flush();
    std::exit(code);
}

void fatal_error(const char* message) {
    con_printf("%s\n", message);
    end_process(1);
}
