// Keyboard and standard input: one key press without echo for the usage pages,
// one character and one line for choices and prompts. End of input never blocks.
#pragma once
#include <string>

// One key press, without echo on a terminal; one byte from a pipe or file.
// Returns -1 at end of input.
int kbd_get_key();
// One byte of standard input, -1 at end of input.
int kbd_get_char();
// One choice. From a terminal one character, the rest of the typed line left
// for the next read; from a pipe or file a whole line, of which the first
// character counts. -1 at end of input.
int kbd_get_choice();
// Reads up to and without the line end. Returns false at end of input with nothing read.
bool kbd_get_line(std::string& line);

// Test hook: serve input from this text instead of standard input.
void kbd_set_test_input(const std::string& text);
void kbd_clear_test_input();
