// File names for extracted modules: the default offered from a record's
// stored name, and the names the tool must not extract onto.
#pragma once
#include <string>

// A stored name from an image, as a plain file name of the current directory:
// cut at a NUL, without drive or directory parts. Empty when nothing usable
// remains ("", "." or ".." and other names of dots and blanks only).
std::string plain_file_name(const std::string& stored);

// True when `name` is, or would create, the file `working` of the current
// directory: the same existing file, or the same last part (letter case
// ignored) in the current directory.
bool names_working_file(const std::string& name, const char* working);

enum class WorkingFiles {
    of_reading_runs,     // a run that only lists and extracts
    of_editing_runs,     // a run that may add, place or release
    replaced_by_adding,  // the same without the default inputs' payload files
};
// The working file of the set that `path` is, or would create, or null.
const char* working_file_named(const std::string& path, WorkingFiles set);
