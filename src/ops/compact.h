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

// Removals of one walk carried out together: every record is moved at most
// once, with the bytes a compaction after each removal would give.
struct DeferredRemoval {
    bool active = false;
    uint64_t gap = 0;        // bytes removed before the walk's position, not closed yet
    uint64_t chain_end = 0;  // where the erased end lay before any removal
    uint64_t z = 0;          // the area end
    uint64_t write_end = 0;  // past it the area is erased already
};

// Starts deferring with the removal of the record of `len` bytes at `pos`;
// false when the area behind it needs compacting at once (then nothing changed).
bool deferred_removal_start(Run& run, DeferredRemoval& d, uint64_t pos, uint64_t len, uint64_t z);
// One more removal: the record of `len` bytes that still lies at `at`.
void deferred_removal_more(Run& run, DeferredRemoval& d, uint64_t at, uint64_t len);
// The walk keeps the record that now belongs at `pos`: it moves down.
void deferred_removal_keep(Run& run, const DeferredRemoval& d, uint64_t pos, uint64_t len);
// The walk ends at `pos`: the rest of the chain moves down, the freed end is erased.
void deferred_removal_finish(Run& run, DeferredRemoval& d, uint64_t pos);
