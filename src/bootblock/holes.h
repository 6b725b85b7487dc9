// Hole areas: fixed runs of 4 KiB pages described by the "*HOLE*" table.
#pragma once
#include <cstdint>

#include "platform/bytes.h"

// Where the hole table starts, searched one byte after the start of the top
// 128 KiB; false when the image has none.
bool find_hole_table(const Bytes& img, uint64_t* pos);

// The listing's hole rows and the total hole space (a line end only when the
// image has no hole table).
void list_holes(const Bytes& img);
