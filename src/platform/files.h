// File helpers for the image and the working files.
//
// Every `why` argument may be null; when given, a failure leaves there the
// system's words for it ("Permission denied", "is a directory").
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/bytes.h"

// No file larger than this is read whole: unpacking gives back no larger
// module, so nothing larger could ever come out of an image again.
constexpr uint64_t kFileReadLimit = 64u << 20;

// "<path> is a directory", "<path>: Permission denied": a failure as the user reads it.
std::string file_problem(const std::string& path, const std::string& why);

// True when the name leads to something that is not a directory.
bool file_exists(const std::string& path);
// Reads the whole file; false when it is no regular file, is larger than
// `limit`, or cannot be opened or read. Never blocks on a FIFO or a device.
bool file_read_all(const std::string& path, Bytes& out, std::string* why = nullptr,
                   uint64_t limit = kFileReadLimit);
// Writes the bytes as a new regular file: whatever had the name before (a
// link, a FIFO, a file) is removed first and never written through.
bool file_write_all(const std::string& path, const uint8_t* data, size_t len, std::string* why = nullptr);
inline bool file_write_all(const std::string& path, const Bytes& data, std::string* why = nullptr) {
    return file_write_all(path, data.data(), data.size(), why);
}
// True when the file holds exactly these bytes.
bool file_equals(const std::string& path, const Bytes& data);
// Reads `len` bytes at `at` of a file of exactly `size` bytes; false when
// it cannot be opened or read, or has another size.
bool file_read_at(const std::string& path, uint64_t size, uint64_t at, uint8_t* out, uint64_t len,
                  std::string* why = nullptr);
// The same creation, open for writing; null on failure.
FILE* file_create(const std::string& path, std::string* why = nullptr);
// Replaces the file so that a process killed at any moment leaves either the
// old or the new content: written beside it as "<name>.zarig-unfinished-write.<pid>",
// flushed to disk, then renamed over it. A link is replaced at its target;
// mode, owner and group stay where the process may keep them. Leftovers of
// earlier runs that died there are removed first, so the caller must hold
// the file's lock.
bool file_replace_atomic(const std::string& path, const Bytes& data, std::string* why = nullptr);
bool file_remove(const std::string& path);
// Renames, replacing an existing target.
bool file_rename(const std::string& from, const std::string& to, std::string* why = nullptr);
// True when both names lead to the same existing file or folder.
bool file_same(const std::string& a, const std::string& b);

// How a name given as a file to read turned out.
enum class FileKind { regular, missing, directory, other, unreadable };
FileKind file_kind(const std::string& path, std::string* why);
// True when the existing file may be opened for writing (nothing is changed).
bool file_can_write(const std::string& path, std::string* why);
// True when new files can be made in the folder.
bool folder_can_write(const std::string& dir, std::string* why);
// The folder's full name, for messages.
std::string folder_full_name(const std::string& dir);

// An exclusive lock held for a whole run on an image or a folder.
struct FileLock {
    intptr_t handle = -1;
};
enum class LockStatus { locked, busy, failed };
// Waits up to wait_ms for the lock. The lock follows the name: when another
// run replaced the file while this one waited, the new file is locked.
LockStatus file_lock(const std::string& path, int wait_ms, FileLock* lock, std::string* why);
void file_unlock(FileLock* lock);

// A folder a command is to fill: whether it is there, empty, or something else.
enum class FolderState { missing, empty, not_empty, not_a_folder, link };
FolderState folder_state(const std::string& dir);
// Makes the folder (not its parents); false with the system's words for why not.
bool folder_create(const std::string& dir, std::string* why);
