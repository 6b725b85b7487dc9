// Path rules of the systems the tool runs on: a record's stored name made a
// plain file name, and whether a name given means a file of the current directory.
#pragma once
#include <string>
#include <vector>

// A stored name from an image, as a plain file name of the current directory:
// cut at a NUL, without drive or directory parts. Empty when nothing usable
// remains ("", "." or ".." and other names of dots and blanks only).
std::string plain_file_name(const std::string& stored);

// True when `name` is, or would create, the file `working` of the current
// directory: the same existing file, or the same last part (letter case
// ignored) in the current directory.
bool names_working_file(const std::string& name, const char* working);

// A stored name as a file name that stays inside its folder on any system:
// no separators, no "..", no names Windows reserves, no control characters,
// no trailing dots or blanks; empty when nothing usable remains.
std::string safe_file_name(const std::string& stored);
// `name`, or it with "~2", "~3", ... before its extension, unlike any of
// `taken` (letter case ignored); the result is added to `taken`.
std::string unique_file_name(const std::string& name, std::vector<std::string>& taken);
