// The image held in memory for the whole run, with a checkpoint per switch
// and a write-back that leaves either the old or the new file.
#pragma once
#include <string>

#include "platform/bytes.h"

struct Image {
    std::string path;
    Bytes data;        // what every operation reads and edits
    Bytes on_disk;     // the file's content as last read or written
    Bytes checkpoint;  // the bytes at the start of the current switch
    bool loaded = false;
};

// Reads the whole file; false when it cannot be opened for reading and writing.
bool image_load(Image& img, const std::string& path);
void image_checkpoint(Image& img);
// Puts the bytes back as they were at the last checkpoint.
void image_rollback(Image& img);
bool image_changed(const Image& img);
// Writes the bytes back when they differ from the file; true when nothing
// needed writing or the write succeeded.
bool image_write_back(Image& img);
