// File steps shared by the content conversions: the conversions themselves
// work on byte buffers, these move the buffers to and from the working files.
#pragma once
#include <string>

#include "platform/bytes.h"

// Reads the whole input; reports "Can't open %s file" when it cannot (and
// why, when the file is there).
bool content_read_input(const std::string& path, Bytes& out);
// Writes a working file; reports " !! Can't write %s: <reason> !!" when it cannot.
bool content_write_output(const std::string& path, const Bytes& data);
// True when both names lead to one existing file (a working file that is
// also the user's input must not be overwritten by the conversion).
bool content_same_file(const std::string& a, const std::string& b);
// True (and reported) when the conversion's output would overwrite its input.
bool content_output_is_input(const std::string& input, const std::string& output);
// Replaces `path` by `data` through the working file `work`: written there,
// then moved to the name. When `path` is the working file itself, it is
// replaced in place.
bool content_replace_via(const std::string& path, const std::string& work, const Bytes& data);
