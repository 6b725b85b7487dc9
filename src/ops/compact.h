// Removing one record from an area of records laid end to end.
#pragma once
#include <cstdint>

#include "core/module_types.h"

struct Run;

// Removes the record of `len` bytes at `pos` from the area that ends at `end`:
// the records behind it move down and the freed end up to `end` becomes 0xFF.
// Bytes behind it that are no record, or a record that would still reach past
// the area end once moved, stay where they are. False when the area did not
// change: nothing could be removed (`pos` at or above `end`, or only bytes
// that are erased already).
bool compact_area(Run& run, uint64_t pos, uint64_t len, uint64_t end);
