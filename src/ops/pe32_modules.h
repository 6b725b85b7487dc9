// The relocatable module kinds: PE32 modules of the module chain, the
// boot-block arena, and the re-placement of such records when compaction
// moves them. The rebasing and the boot-block references live in bootblock/.
#pragma once
#include <cstdint>

#include "core/run.h"

struct AddWalkResult;
// Writes the packed PE32 module `archive` (stored) at the end of the chain
// `pos`, rebased for that place, and points the boot block at it.
OpResult place_pe32_in_chain(Run& run, const Request& req, const Bytes& archive, const std::string& shown,
                             uint64_t pos, bool walk_ended);

// An add request of an arena kind.
OpResult add_to_arena(Run& run, Request& req);

// The compaction hook (ReplaceRecordFn).
bool replace_relocatable_record(Run& run, const uint8_t* rec, uint64_t len, uint64_t target, uint64_t room, Bytes* out);
