// Options that begin with "--". Neither edition's switches or command forms
// take such arguments, so they stand apart from the switch table.
#pragma once
#include <string>
#include <vector>

#include "core/run.h"

struct Edition;

// Exit code of a command line of "--" options the tool does not take.
constexpr int kUsageError = 2;

// True when any argument after the program name begins with "--", other than
// "--help": the command forms answer that with the usage pages, as they
// answer any command they cannot carry out.
bool has_long_option(const std::vector<std::string>& args);
// Runs a command line of long options and returns its exit code.
int run_long_options(const Edition& ed, const std::vector<std::string>& args);

// Takes the options that go with the switches (--no-prompt, --choice, --name)
// out of run.args into run.no_prompt and run.answers. False when they are
// misplaced; the reason is printed and the run ends with kUsageError.
bool take_switch_options(Run& run);

// The list of long options that ends the answer to --help.
void print_long_options(const Edition& ed);
