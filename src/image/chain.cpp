#include "image/chain.h"

ChainCursor chain_cursor(const Bytes& buf, uint64_t start, const ChainRule& rule) {
    ChainCursor c;
    c.buf = &buf;
    c.rule = rule;
    c.pos = start;
    if (rule.room_at_start && rule.room_end != 0 && start + kHeaderReadSize >= rule.room_end) c.stop = ChainStop::room;
    return c;
}

bool chain_read(ChainCursor& c) {
    if (c.stop != ChainStop::none) return false;
    if (c.pos >= c.rule.area_end) {
        c.stop = ChainStop::area;
        return false;
    }
    c.h = read_record_header(*c.buf, c.pos);
    // Tested before the method text, so that a record with an erased size is reported as erased,
    // not foreign.
    if (c.rule.erased_size_ends && c.h.packed_size == kErasedSize) {
        c.stop = ChainStop::erased;
        return false;
    }
    if (!has_method_text(c.h)) {
        c.stop = ChainStop::foreign;
        return false;
    }
    c.length = record_length(c.h);
    return true;
}

void chain_step(ChainCursor& c) {
    c.pos += c.length;
    if (c.rule.room_end != 0 && c.pos + kHeaderReadSize >= c.rule.room_end) c.stop = ChainStop::room;
}
