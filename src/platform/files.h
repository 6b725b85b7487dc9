// File helpers for the image and the working files.
#pragma once
#include <string>

#include "platform/bytes.h"

bool file_exists(const std::string& path);
// Reads the whole file; false when it cannot be opened or read.
bool file_read_all(const std::string& path, Bytes& out);
// True when the file holds exactly these bytes.
bool file_equals(const std::string& path, const Bytes& data);
// Creates or truncates the file and writes the bytes; false on any failure.
bool file_write_all(const std::string& path, const uint8_t* data, size_t len);
inline bool file_write_all(const std::string& path, const Bytes& data) {
    return file_write_all(path, data.data(), data.size());
}
// Replaces the file so that a process killed at any moment leaves either the
// old or the new content: written beside it, flushed to disk, then renamed over it.
bool file_replace_atomic(const std::string& path, const Bytes& data);
bool file_remove(const std::string& path);
// Renames, replacing an existing target.
bool file_rename(const std::string& from, const std::string& to);
// True when the file can be opened for reading and writing.
bool file_can_open_rw(const std::string& path);
// True when both names lead to the same existing file.
bool file_same(const std::string& a, const std::string& b);
