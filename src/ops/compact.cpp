#include "ops/compact.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/run.h"
#include "image/chain.h"
#include "image/image.h"

namespace {

struct Move {
    uint64_t at;   // offset from the first byte behind the removed record
    uint64_t len;
    uint16_t type_id;
};

struct Tail {
    std::vector<Move> moves;
    uint64_t total = 0;      // bytes of the records that move
    uint64_t keep = 0;       // bytes from here to the area end stay as they are
    bool erased_end = false; // the records end at an erased header below the area end
    bool relocatable = false;
    bool stuck = false;      // a record would still reach past the area end once moved
};

// The records behind the removed one, found from their headers alone. A
// record moved down may end up to `n` bytes past the area end at its old place.
Tail scan_tail(const Run& run, uint64_t from, uint64_t n, uint64_t z) {
    const Bytes& img = run.image.data;
    const uint64_t slack = n > kHeaderReadSize ? n : kHeaderReadSize;
    const uint64_t readable = slack < img.size() - z ? z + slack : img.size();
    Tail t;
    t.keep = z;
    ChainRule rule;
    rule.area_end = z;
    ChainCursor c = chain_cursor(img, from, rule);
    for (; chain_read(c); chain_step(c)) {
        const uint64_t k = c.length;
        // Removing would cut such a record off from the chain.
        if (c.pos + k > readable || c.pos + k - n > z) {
            t.stuck = true;
            return t;
        }
        t.moves.push_back({c.pos - from, k, c.h.type_id});
        if (rebased_on_move(c.h.type_id, run.ed->earlier_memory_init) && run.replace_record) t.relocatable = true;
        t.total += k;
    }
    if (c.stop == ChainStop::foreign) t.keep = c.pos;
    t.erased_end = c.stop == ChainStop::erased;
    return t;
}

bool all_erased(const uint8_t* p, uint64_t len) {
    for (uint64_t i = 0; i < len; ++i)
        if (p[i] != 0xFF) return false;
    return true;
}

// The end of what erasing [from, z) has to write: erased bytes before z stay.
uint64_t unerased_end(const Bytes& img, uint64_t from, uint64_t z) {
    while (z > from && img[z - 1] == 0xFF) --z;
    return z;
}

// Keeps for a rollback what closing the gap of `n` bytes at `a` and erasing
// from the moved end up to `end` overwrites and no move undone brings back:
// the removed bytes and those past the old end of the moved ones.
void keep_what_moves_lose(Image& img, uint64_t a, uint64_t n, uint64_t total, uint64_t end) {
    image_keep(img, a, std::min(n, end - a));
    const uint64_t old_end = a + n + total;
    if (end > old_end) image_keep(img, old_end, end - old_end);
}

// Moves records that need no re-placing: one move of the whole tail, and
// only the bytes that are not erased already are written.
CompactResult compact_plain(Run& run, uint64_t a, uint64_t n, const Tail& t) {
    Bytes& img = run.image.data;
    const uint64_t moved_end = a + t.total;
    const uint64_t end = std::max(moved_end, unerased_end(img, moved_end, t.keep));
    const bool same = (t.total == 0 || std::memcmp(img.data() + a, img.data() + a + n, t.total) == 0) &&
                      all_erased(img.data() + moved_end, end - moved_end);
    if (same) return CompactResult::unchanged;
    keep_what_moves_lose(run.image, a, n, t.total, end);
    image_move_down(run.image, a, a + n, t.total);
    // Every byte erased here is kept above or comes back with the move.
    std::memset(img.data() + moved_end, 0xFF, end - moved_end);
    return CompactResult::changed;
}

// Re-placed records may grow, so everything is read from the copy the
// rollback keeps, taken first: a record not read yet is never overwritten.
// Re-placing patches the boot block's references through the undo record.
CompactResult compact_replacing(Run& run, uint64_t a, uint64_t n, const Tail& t) {
    Bytes& img = run.image.data;
    // The records behind may reach past the area end, never past the image.
    const uint64_t old_len = std::max(t.keep, a + n + t.total) - a;
    const uint8_t* old = image_keep_copy(run.image, a, old_len);
    if (!old) return CompactResult::unchanged;
    const uint8_t* rest = old + n;
    // Invariant: what is still to be written fits below `keep`, so no record is lost.
    uint64_t w = 0, remaining = t.total;
    for (const Move& m : t.moves) {
        remaining -= m.len;
        const uint8_t* src = rest + m.at;
        Bytes out;
        const uint64_t room = t.keep - (a + w) - remaining;
        if (rebased_on_move(m.type_id, run.ed->earlier_memory_init) && run.replace_record &&
            run.replace_record(run, src, m.len, a + w, room, &out) && out.size() <= room) {
            std::memcpy(img.data() + a + w, out.data(), out.size());
            w += out.size();
        } else {
            std::memmove(img.data() + a + w, src, m.len);
            w += m.len;
        }
    }
    if (a + w < t.keep) std::memset(img.data() + a + w, 0xFF, t.keep - (a + w));
    const bool same = std::memcmp(old, img.data() + a, old_len) == 0;
    return same ? CompactResult::unchanged : CompactResult::changed;
}

}  // namespace

CompactResult compact_area(Run& run, uint64_t a, uint64_t n, uint64_t z) {
    const Bytes& img = run.image.data;
    if (z > img.size()) z = img.size();
    if (a >= z) return CompactResult::unchanged;
    const PackSettings saved = run.pack;
    const Tail t = scan_tail(run, a + n, n, z);
    if (t.stuck) return CompactResult::stuck;
    const CompactResult changed = t.relocatable ? compact_replacing(run, a, n, t) : compact_plain(run, a, n, t);
    run.pack = saved;
    return changed;
}

bool deferred_removal_start(Run& run, DeferredRemoval& d, uint64_t pos, uint64_t len, uint64_t z) {
    const Bytes& img = run.image.data;
    if (z > img.size()) z = img.size();
    if (pos >= z) return false;
    const uint64_t from = pos + len;
    const Tail t = scan_tail(run, from, len, z);
    // Only a tail that one compaction after another would move whole and
    // byte for byte: every record below the area end, an erased end, none
    // to re-place. Anything else is compacted at once.
    if (t.stuck || !t.erased_end || t.relocatable || from + t.total > z) return false;
    d.active = true;
    d.gap = len;
    d.chain_end = from + t.total;
    d.z = z;
    d.write_end = std::max(d.chain_end, unerased_end(img, d.chain_end, z));
    keep_what_moves_lose(run.image, pos, len, t.total, d.write_end);
    return true;
}

void deferred_removal_more(Run& run, DeferredRemoval& d, uint64_t at, uint64_t len) {
    if (!d.active) return;
    // Not moved yet, so still as it was: kept as it lies.
    image_keep(run.image, at, len);
    d.gap += len;
}

// Each move overwrites only removed records, kept when they were removed, or
// the old places of records moved before, which their own moves bring back.
void deferred_removal_keep(Run& run, const DeferredRemoval& d, uint64_t pos, uint64_t len) {
    if (!d.active) return;
    image_move_down(run.image, pos, pos + d.gap, len);
}

void deferred_removal_finish(Run& run, DeferredRemoval& d, uint64_t pos) {
    if (!d.active) return;
    const uint64_t moved_end = d.chain_end - d.gap;
    image_move_down(run.image, pos, pos + d.gap, moved_end - pos);
    std::memset(run.image.data.data() + moved_end, 0xFF, d.write_end - moved_end);
    d = DeferredRemoval{};
}
