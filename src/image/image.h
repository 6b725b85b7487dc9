// The image held in memory for the whole run, with a checkpoint per switch
// and a write-back that leaves either the old or the new file.
#pragma once
#include <string>

#include "platform/bytes.h"
#include "platform/files.h"

struct Image {
    std::string path;
    Bytes data;        // what every operation reads and edits
    Bytes on_disk;     // the file's content as last read or written
    Bytes checkpoint;  // the bytes at the start of the current switch
    bool loaded = false;
    bool writable = false;    // a run that only reads works on a read-only image
    std::string write_error;  // the system's words for why it is not writable
};

enum class ImageOpen { ok, missing, directory, not_regular, unreadable };

// Reads the whole file; `why` (may be null) gets the system's words when it
// cannot be read. A file that cannot be written is loaded all the same.
ImageOpen image_load(Image& img, const std::string& path, std::string* why = nullptr);
void image_checkpoint(Image& img);
// Puts the bytes back as they were at the last checkpoint.
void image_rollback(Image& img);
bool image_changed(const Image& img);
// Writes the bytes back when they differ from the file; true when nothing
// needed writing or the write succeeded.
bool image_write_back(Image& img, std::string* why = nullptr);
