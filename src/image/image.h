// The image held in memory for the whole run, with a checkpoint per switch
// and a write-back that leaves either the old or the new file.
#pragma once
#include <string>

#include "core/image_state.h"

// Reads the whole file; false when it cannot be opened for reading and writing.
bool image_load(Image& img, const std::string& path);
void image_checkpoint(Image& img);
// Puts the bytes back as they were at the last checkpoint.
void image_rollback(Image& img);
bool image_changed(const Image& img);
// Writes the bytes back when they differ from the file; true when nothing
// needed writing or the write succeeded.
bool image_write_back(Image& img);
