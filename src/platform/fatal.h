// Ends the process: the codec's hard failures and the few rules that stop a run at once.
#pragma once

// Called once before the process ends early, so that the switches that
// completed still reach the image file.
using ExitHook = void (*)(void* ctx);
void set_exit_hook(ExitHook hook, void* ctx);
void clear_exit_hook();

// Prints the message and a line end, then ends the process with exit code 1.
[[noreturn]] void fatal_error(const char* message);
// Ends the process with the given exit code after the exit hook ran.
[[noreturn]] void end_process(int code);
