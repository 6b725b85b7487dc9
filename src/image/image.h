// The image held in memory for the whole run. A switch that fails goes back
// to where it started through an undo record of the ranges it wrote, so no
// second copy of the image is kept; the write-back leaves either the old or
// the new file and never rewrites a file whose bytes did not change.
#pragma once
#include <cstdint>
#include <string>

#include "core/image_state.h"
#include "platform/files.h"

enum class ImageOpen { ok, missing, directory, not_regular, unreadable };

// Reads the whole file; `why` (may be null) gets the system's words when it
// cannot be read. A file that cannot be written is loaded all the same.
ImageOpen image_load(Image& img, const std::string& path, std::string* why = nullptr);
// Every write into the image goes through here: the range's bytes are kept
// for a rollback of the current switch. Null when the range lies outside.
uint8_t* image_write_span(Image& img, uint64_t at, uint64_t len);
// Fills the part of [at, at + len) that lies inside the image.
void image_fill(Image& img, uint64_t at, uint64_t len, uint8_t value);
// A switch that may write without announcing it: the write-back compares.
void image_may_write(Image& img);
// A switch about to write in ways it does not announce (patching references
// across the boot block) keeps the whole image for its rollback, once.
void image_keep_all(Image& img);
// The switch that starts now is the one a rollback undoes.
void image_checkpoint(Image& img);
// Puts the bytes back as they were at the last checkpoint.
void image_rollback(Image& img);
// True when the bytes differ from the file as last read or written.
bool image_changed(Image& img);
// Writes the bytes back when they differ from the file; true when nothing
// needed writing or the write succeeded.
bool image_write_back(Image& img, std::string* why = nullptr);
