// `--list [--json] IMAGE`: every module the image model knows, for people or
// as one JSON document; reads the file only.
#pragma once
#include <string>

struct Edition;

// Returns the exit code: 0, or 2 when the file cannot be read or is no image of this family.
int list_command(const Edition& ed, const std::string& program, const std::string& path, bool json);
