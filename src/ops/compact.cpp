#include "ops/compact.h"

#include <cstring>
#include <vector>

#include "core/run.h"
#include "image/chain.h"

namespace {

struct Move {
    uint64_t at;   // offset in the copy of the area
    uint64_t len;
    uint16_t type_id;
};

}  // namespace

CompactResult compact_area(Run& run, uint64_t a, uint64_t n, uint64_t z) {
    Bytes& img = run.image.data;
    if (z > img.size()) z = img.size();
    if (a >= z) return CompactResult::unchanged;
    const PackSettings saved = run.pack;

    // Everything is read from a copy taken first, so a re-placed record that
    // grows can never overwrite a record not read yet. A record moved down may
    // end up to `n` bytes past the area end at its old place.
    const uint64_t from = a + n;
    const uint64_t tail = n > kHeaderReadSize ? n : kHeaderReadSize;
    Bytes rest;
    if (from < z) {
        const uint64_t copy_end = tail < img.size() - z ? z + tail : img.size();
        rest.assign(img.begin() + static_cast<ptrdiff_t>(from), img.begin() + static_cast<ptrdiff_t>(copy_end));
    }

    std::vector<Move> moves;
    uint64_t keep = z;  // bytes from here to the area end stay as they are
    uint64_t total = 0;
    ChainRule rule;
    rule.area_end = from < z ? z - from : 0;
    ChainCursor c = chain_cursor(rest, 0, rule);
    for (; chain_read(c); chain_step(c)) {
        const uint64_t r = c.pos, k = c.length;
        if (r + k > rest.size() || from + r + k - n > z) return CompactResult::stuck;
        moves.push_back({r, k, c.h.type_id});
        total += k;
    }
    if (c.stop == ChainStop::foreign) keep = from + c.pos;

    const Bytes old(img.begin() + static_cast<ptrdiff_t>(a), img.begin() + static_cast<ptrdiff_t>(keep));
    // Invariant: what is still to be written fits below `keep`, so no record is lost.
    uint64_t w = 0, remaining = total;
    for (const Move& m : moves) {
        remaining -= m.len;
        const uint8_t* src = rest.data() + m.at;
        Bytes out;
        const uint64_t room = keep - (a + w) - remaining;
        if (is_relocatable_type(m.type_id) && run.replace_record &&
            run.replace_record(run, src, m.len, a + w, room, &out) && out.size() <= room) {
            std::memcpy(img.data() + a + w, out.data(), out.size());
            w += out.size();
        } else {
            std::memmove(img.data() + a + w, src, m.len);
            w += m.len;
        }
    }
    if (a + w < keep) std::memset(img.data() + a + w, 0xFF, keep - (a + w));
    run.pack = saved;
    const bool same = std::equal(old.begin(), old.end(), img.begin() + static_cast<ptrdiff_t>(a));
    return same ? CompactResult::unchanged : CompactResult::changed;
}
