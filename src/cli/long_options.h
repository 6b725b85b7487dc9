// Options that begin with "--". Neither edition's switches or command forms
// take such arguments, so they stand apart from the switch table.
#pragma once
#include <string>
#include <vector>

struct Edition;

// True when any argument after the program name begins with "--", other than
// "--help": the command forms answer that with the usage pages, as they
// answer any command they cannot carry out.
bool has_long_option(const std::vector<std::string>& args);
// Runs a command line of long options and returns its exit code.
int run_long_options(const Edition& ed, const std::vector<std::string>& args);
