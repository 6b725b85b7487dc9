// Options in the long "--name" form. Neither edition has a switch or an image
// name argument that begins with "--" in practice, so they sit beside the
// command forms without changing any of them.
#pragma once
#include <string>
#include <vector>

#include "core/edition.h"

// When argument 1 is a long option this program knows, carries it out and
// gives its exit code. Others (--help among them) go on to the command forms,
// which answer them with the usage pages.
bool run_long_option(const Edition& ed, const std::vector<std::string>& args, int* exit_code);
