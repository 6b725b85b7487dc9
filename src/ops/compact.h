// Removing one record from an area of records laid end to end.
#pragma once
#include <cstdint>

#include "core/module_types.h"
#include "platform/bytes.h"

struct Run;

enum class CompactResult {
    changed,
    unchanged,  // nothing to remove: `pos` at or above `end`, or only erased bytes
    stuck,      // a record behind would still reach past the area end once moved:
                // removing would cut it off from the chain, so nothing is changed
    ends_run,   // a record to re-place could not be (its message printed): the
                // switch fails, its bytes half moved, and the run ends
};

enum class Replaced {
    done,       // `out` holds the record as re-placed
    as_it_lies, // the record moves unchanged, nothing else of the image changed
    ends_run,   // it can be neither: the message is printed, the run ends
};

// A re-placement step the caller of a compaction chooses: writes the record
// `rec` (`len` bytes, of a type rebased when moved) as re-placed for the file
// offset `target` into `out`, at most `room` bytes.
using ReplaceStep = Replaced (*)(Run& run, const uint8_t* rec, uint64_t len, uint64_t target, uint64_t room,
                                 Bytes* out);

// Removes the record of `len` bytes at `pos` from the area that ends at `end`:
// the records behind it move down and the freed end up to `end` becomes 0xFF.
// Bytes behind it that are no record stay where they are. With `replace`,
// the records behind that are rebased when moved go through it; without,
// every record moves as it lies.
CompactResult compact_area(Run& run, uint64_t pos, uint64_t len, uint64_t end, ReplaceStep replace = nullptr);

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
// `replace` is the step the compaction would take.
bool deferred_removal_start(Run& run, DeferredRemoval& d, uint64_t pos, uint64_t len, uint64_t z,
                            ReplaceStep replace = nullptr);
// One more removal: the record of `len` bytes that still lies at `at`.
void deferred_removal_more(Run& run, DeferredRemoval& d, uint64_t at, uint64_t len);
// The walk keeps the record that now belongs at `pos`: it moves down.
void deferred_removal_keep(Run& run, const DeferredRemoval& d, uint64_t pos, uint64_t len);
// The walk ends at `pos`: the rest of the chain moves down, the freed end is erased.
void deferred_removal_finish(Run& run, DeferredRemoval& d, uint64_t pos);
