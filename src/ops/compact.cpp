#include "ops/compact.h"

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
        if (is_relocatable_type(c.h.type_id) && run.replace_record) t.relocatable = true;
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

// Moves records that need no re-placing: one move of the whole tail, and
// only the bytes that are not erased already are written.
CompactResult compact_plain(Run& run, uint64_t a, uint64_t n, const Tail& t) {
    Bytes& img = run.image.data;
    const uint64_t moved_end = a + t.total;
    const uint64_t end = std::max(moved_end, unerased_end(img, moved_end, t.keep));
    const bool same = (t.total == 0 || std::memcmp(img.data() + a, img.data() + a + n, t.total) == 0) &&
                      all_erased(img.data() + moved_end, end - moved_end);
    if (same) return CompactResult::unchanged;
    uint8_t* p = image_write_span(run.image, a, end - a);
    if (t.total) std::memmove(p, p + n, t.total);
    std::memset(p + t.total, 0xFF, end - moved_end);
    return CompactResult::changed;
}

// Re-placed records may grow, so everything is read from a copy of the
// tail taken first: a record not read yet is never overwritten.
CompactResult compact_replacing(Run& run, uint64_t a, uint64_t n, const Tail& t) {
    Bytes& img = run.image.data;
    const uint64_t from = a + n;
    const Bytes rest(img.begin() + static_cast<ptrdiff_t>(from),
                     img.begin() + static_cast<ptrdiff_t>(from + t.total));
    const Bytes old(img.begin() + static_cast<ptrdiff_t>(a), img.begin() + static_cast<ptrdiff_t>(t.keep));
    // Re-placing patches the boot block's references to the record as well.
    image_keep_all(run.image);
    // Invariant: what is still to be written fits below `keep`, so no record is lost.
    uint64_t w = 0, remaining = t.total;
    for (const Move& m : t.moves) {
        remaining -= m.len;
        const uint8_t* src = rest.data() + m.at;
        Bytes out;
        const uint64_t room = t.keep - (a + w) - remaining;
        if (is_relocatable_type(m.type_id) && run.replace_record &&
            run.replace_record(run, src, m.len, a + w, room, &out) && out.size() <= room) {
            std::memcpy(img.data() + a + w, out.data(), out.size());
            w += out.size();
        } else {
            std::memmove(img.data() + a + w, src, m.len);
            w += m.len;
        }
    }
    if (a + w < t.keep) std::memset(img.data() + a + w, 0xFF, t.keep - (a + w));
    const bool same = std::equal(old.begin(), old.end(), img.begin() + static_cast<ptrdiff_t>(a));
    return same ? CompactResult::unchanged : CompactResult::changed;
}

}  // namespace

CompactResult compact_area(Run& run, uint64_t a, uint64_t n, uint64_t z) {
    Bytes& img = run.image.data;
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
    Bytes& img = run.image.data;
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
    image_write_span(run.image, pos, d.write_end - pos);
    return true;
}

void deferred_removal_keep(Run& run, const DeferredRemoval& d, uint64_t pos, uint64_t len) {
    if (!d.active) return;
    uint8_t* base = run.image.data.data();
    std::memmove(base + pos, base + pos + d.gap, len);
}

void deferred_removal_finish(Run& run, DeferredRemoval& d, uint64_t pos) {
    if (!d.active) return;
    uint8_t* base = run.image.data.data();
    const uint64_t moved_end = d.chain_end - d.gap;
    std::memmove(base + pos, base + pos + d.gap, moved_end - pos);
    std::memset(base + moved_end, 0xFF, d.write_end - moved_end);
    d = DeferredRemoval{};
}
