// `--extract-all DIR IMAGE`: every module's content, unpacked, into a new or
// empty folder, with a manifest (the list document, each module with its
// file's name and SHA-256). Reads the image only; writes nothing outside DIR.
#pragma once
#include <string>

struct Edition;


// Returns the exit code: 0, 1 when a module could not be unpacked, 2 when the
// image cannot be read or is no image of this family, or DIR is refused.
int extract_all_command(const Edition& ed, const std::string& program, const std::string& dir,
                        const std::string& path);
