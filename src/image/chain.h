// The one walk over records laid end to end (the module chain, the boot-block
// arena, a copy of part of either), with the rule that ends it spelt out.
#pragma once
#include <cstdint>

#include "image/record.h"
#include "platform/bytes.h"

struct ChainRule {
    // No record is read at or past this position.
    uint64_t area_end = UINT64_MAX;
    // After a step, a position p with p + 64 >= room_end ends the walk: no
    // header fits there any more. 0: not checked.
    uint64_t room_end = 0;
    // The room test holds at the start as well: a known structure (the top
    // module) may begin right where the module chain starts.
    bool room_at_start = false;
    // A record whose packed size is erased ends the walk; otherwise only
    // bytes without the method text do.
    bool erased_size_ends = true;
};

enum class ChainStop {
    none,     // the walk goes on
    erased,   // a record with an erased packed size: the chain's end
    foreign,  // bytes that are no record
    area,     // the position reached the area end
    room,     // after a step, no header fits below room_end
};

struct ChainCursor {
    const Bytes* buf = nullptr;
    ChainRule rule;
    uint64_t pos = 0;   // the record being looked at, or where the walk stopped
    RecordHeader h{};   // its header, valid while chain_read gives true
    uint64_t length = 0;
    ChainStop stop = ChainStop::none;
};

ChainCursor chain_cursor(const Bytes& buf, uint64_t start, const ChainRule& rule);
// Reads the record at the cursor; false when the walk has ended (`stop` says
// why). A caller that changed the bytes at the cursor reads again without a step.
bool chain_read(ChainCursor& c);
// Moves past the record read last.
void chain_step(ChainCursor& c);
