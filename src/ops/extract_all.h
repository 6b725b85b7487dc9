// `--extract-all DIR IMAGE`: every module's content, unpacked, into a new or
// empty folder, with a manifest (the list document, each module with its
// file's name and SHA-256). Reads the image only; writes nothing outside DIR.
#pragma once
#include <string>
#include <vector>

struct Edition;

// A stored name as a file name that stays inside its folder on any system:
// no separators, no "..", no names Windows reserves, no control characters,
// no trailing dots or blanks; empty when nothing usable remains.
std::string safe_file_name(const std::string& stored);
// `name`, or it with "~2", "~3", ... before its extension, unlike any of
// `taken` (letter case ignored); the result is added to `taken`.
std::string unique_file_name(const std::string& name, std::vector<std::string>& taken);

// Returns the exit code: 0, 1 when a module could not be unpacked, 2 when the
// image cannot be read or is no image of this family, or DIR is refused.
int extract_all_command(const Edition& ed, const std::string& program, const std::string& dir,
                        const std::string& path);
