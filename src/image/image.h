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
// Keeps the range for a rollback without writing it; false when it lies outside.
bool image_keep(Image& img, uint64_t at, uint64_t len);
// Keeps the range for a rollback and gives the bytes kept, which stay as they
// were until the next checkpoint or rollback; null when it lies outside.
const uint8_t* image_keep_copy(Image& img, uint64_t at, uint64_t len);
// Moves `len` bytes from `from` down to `to` and keeps only the move for a
// rollback: the bytes it overwrites below `from` must have been kept before,
// or be the old place of bytes an earlier move of the switch took away.
void image_move_down(Image& img, uint64_t to, uint64_t from, uint64_t len);
// Writes `len` bytes at `at`, keeping what they overwrite; false, and nothing
// written, when the range lies outside.
bool image_write(Image& img, uint64_t at, const void* data, uint64_t len);
// Fills the part of [at, at + len) that lies inside the image.
void image_fill(Image& img, uint64_t at, uint64_t len, uint8_t value);
// A switch that may write without announcing it: the write-back compares.
void image_may_write(Image& img);
// Bytes are written without the undo record (finishing, never rolled back):
// from now on no range counts as still holding the file's bytes.
void image_written_outside(Image& img);
// The switch that starts now is the one a rollback undoes.
void image_checkpoint(Image& img);
// Puts the bytes back as they were at the last checkpoint. Bytes no switch
// had changed are read back from the file; when that fails, false with the
// message that ends the run, and the image is never written back.
bool image_rollback(Image& img, std::string* message = nullptr);
// True when the bytes differ from the file as last read or written.
bool image_changed(Image& img);
// Writes the bytes back when they differ from the file; true when nothing
// needed writing or the write succeeded.
bool image_write_back(Image& img, std::string* why = nullptr);
