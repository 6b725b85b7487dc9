// The image held in memory for the whole run, with a checkpoint per switch
// and a write-back that leaves either the old or the new file.
#pragma once
#include <string>

#include "core/image_state.h"
#include "platform/files.h"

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
