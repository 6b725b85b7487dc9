// Removing one record from an area of records laid end to end.
#pragma once
#include <cstdint>

#include "core/module_types.h"

struct Run;

enum class CompactResult {
    changed,
    unchanged,  // nothing to remove: `pos` at or above `end`, or only erased bytes
    stuck,      // a record behind would still reach past the area end once moved:
                // removing would cut it off from the chain, so nothing is changed
};

// Removes the record of `len` bytes at `pos` from the area that ends at `end`:
// the records behind it move down and the freed end up to `end` becomes 0xFF.
// Bytes behind it that are no record stay where they are.
CompactResult compact_area(Run& run, uint64_t pos, uint64_t len, uint64_t end);
