#include "lh5/lh5_encoder.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "lh5/crc16.h"

#if defined(__GNUC__) || defined(__clang__)
#define ZARIG_HOT inline __attribute__((always_inline))
#else
#define ZARIG_HOT inline
#endif

namespace {

constexpr unsigned kDicSize = 8192;
constexpr unsigned kMaxMatch = 256;
constexpr unsigned kThreshold = 3;
constexpr unsigned kTextSize = 2 * kDicSize + kMaxMatch;
constexpr unsigned kNC = 510;
constexpr unsigned kNP = 14;
constexpr unsigned kNT = 19;
constexpr unsigned kCBits = 9;
constexpr unsigned kPBits = 4;
constexpr unsigned kTBits = 5;
constexpr unsigned kBlockBufferStart = 16 * 1024;
constexpr unsigned kBlockBufferMin = 4 * 1024;

constexpr unsigned kNil = 0;
constexpr unsigned kPerc = 0x8000;  // position mark: the ancestors still hold older positions
// Child lookup chains. Their heads follow the 16384 node entries of the next
// array; the bucket of (q, c) is a spread of q with c mixed in by XOR, so two
// children of one node never share a bucket and a chain is searched by parent.
// Eight buckets per node keep the chains short: each step is a cache miss.
// The children of roots, looked up at every position outside a match, have
// a head of their own for each pair of bytes, so that chain holds one node.
constexpr unsigned kHashBits = 17;
constexpr unsigned kRootHeads = 2 * kDicSize + (1u << kHashBits);
constexpr unsigned kLinks = kRootHeads + 256 * 256;

// Node numbers: 1 to 8191 inner nodes, 8192 + b the root of first byte b,
// 8192 to 16383 the leaves (numbered by window index). Roots are never
// children and leaves never parents, so the shared numbers never meet.
struct Inner {  // inner nodes and roots
    uint16_t position;
    uint8_t level;
    uint8_t childcount;
};

struct Trie {
    uint8_t text[kTextSize + 8];  // the tail lets the match comparison read whole words
    // Apart, so that a chain search reads the small parent array and the
    // next links of nodes, and the heads cost no parent entries.
    uint16_t parent[2 * kDicSize];
    uint16_t next[kLinks];  // sibling chain; free list of inner nodes; a replaced leaf's successor
    uint32_t prev[2 * kDicSize];  // back links name heads too, which lie beyond 16 bits
    Inner inner[kDicSize + 256];
};

struct Huffman {
    uint16_t c_freq[2 * kNC - 1];
    uint16_t p_freq[2 * kNP - 1];
    uint16_t t_freq[2 * kNT - 1];
    uint8_t c_len[kNC];
    uint8_t pt_len[kNT];
    uint16_t c_code[kNC];
    uint16_t pt_code[kNT];
    uint16_t left[2 * kNC - 1];
    uint16_t right[2 * kNC - 1];
    uint16_t heap[kNC + 1];
    uint8_t depth[2 * kNC - 1];
    uint16_t len_cnt[17];
    EncodeStream* s;  // told of each length-limit correction; null for a bare tree
};

struct Encoder {
    Trie trie;
    Huffman huf;
    uint8_t* buf = nullptr;
    unsigned bufsiz = 0;

    unsigned output_pos = 0;
    unsigned output_mask = 0;
    unsigned cpos = 0;
    uint64_t bitbuf = 0;  // pending bits, the low `bitcount` of them
    unsigned bitcount = 0;

    EncodeStream* s = nullptr;
};

// The parse position and the match found there. Kept apart from the encoder
// so that the hot loop holds it in registers.
struct Parse {
    unsigned pos = 0;
    unsigned matchpos = 0;
    unsigned matchlen = 0;
    unsigned avail = 0;  // first free inner node
    long remaining = 0;  // bytes from pos to the end of the input read so far
};

// ---- input and output through the stream ----

unsigned read_input(EncodeStream& s, uint8_t* dst, unsigned n) {
    size_t left = s.input_pos < s.input_size ? s.input_size - s.input_pos : 0;
    unsigned k = left < n ? static_cast<unsigned>(left) : n;
    if (k == 0) return 0;
    memcpy(dst, s.input + s.input_pos, k);
    s.input_pos += k;
    s.crc = crc16_update(s.crc, dst, k);
    s.original_count += k;
    return k;
}

// Completed bytes go out only while the output is shorter than the input
// read so far; the first refused byte gives compression up for good. The
// input count cannot change while a block is sent, so the bytes pending are
// checked together, and every block ends with a flush.
void flush_bits(Encoder& e) {
    EncodeStream& s = *e.s;
    const unsigned n = e.bitcount / 8;
    e.bitcount -= 8 * n;
    if (s.abandoned) return;
    const uint32_t room = s.packed_count < s.original_count ? s.original_count - s.packed_count : 0;
    const unsigned k = n < room ? n : room;
    for (unsigned i = 1; i <= k; ++i) s.out->push_back(static_cast<uint8_t>(e.bitbuf >> (e.bitcount + 8 * (n - i))));
    s.packed_count += k;
    if (k < n) s.abandoned = true;
}

// Writes the low n bits of x (n at most 16), most significant first.
inline void putbits(Encoder& e, unsigned n, unsigned x) {
    e.bitbuf = e.bitbuf << n | x;
    e.bitcount += n;
    if (e.bitcount >= 48) flush_bits(e);
}

// ---- Huffman construction ----

struct TreeJob {
    unsigned n;
    uint16_t* freq;
    unsigned heapsize;
};

void downheap(Huffman& h, const TreeJob& t, unsigned i) {
    unsigned k = h.heap[i];
    unsigned j;
    while ((j = 2 * i) <= t.heapsize) {
        if (j < t.heapsize && t.freq[h.heap[j]] > t.freq[h.heap[j + 1]]) ++j;
        if (t.freq[k] <= t.freq[h.heap[j]]) break;
        h.heap[i] = h.heap[j];
        i = j;
    }
    h.heap[i] = static_cast<uint16_t>(k);
}

// Code lengths from the tree: leaves counted by depth (beyond 16 as 16), the
// counts brought back to a complete code, then handed out longest first in
// the order the leaves left the heap.
void make_len(Huffman& h, unsigned n, unsigned root, const uint16_t* order, uint8_t* len) {
    for (unsigned i = 0; i <= 16; ++i) h.len_cnt[i] = 0;
    // Inner nodes are numbered after their children, so a walk down from the
    // root meets every parent before its children.
    h.depth[root] = 0;
    for (unsigned k = root + 1; k-- > n;) {
        unsigned d = h.depth[k] + 1u;
        uint8_t cd = static_cast<uint8_t>(d < 16 ? d : 16);
        h.depth[h.left[k]] = cd;
        h.depth[h.right[k]] = cd;
    }
    // A tree of m inner nodes has m + 1 leaves, all in the order list.
    const unsigned leaves = root - n + 2;
    for (unsigned i = 0; i < leaves; ++i) ++h.len_cnt[h.depth[order[i]]];
    uint32_t cum = 0;
    for (unsigned i = 16; i > 0; --i) cum += static_cast<uint32_t>(h.len_cnt[i]) << (16 - i);
    while (cum != (1u << 16)) {
        if (h.s && h.s->on_event) h.s->on_event(h.s->event_ctx, EncodeEvent::length_limit);
        --h.len_cnt[16];
        for (unsigned i = 15; i > 0; --i) {
            if (h.len_cnt[i] != 0) {
                --h.len_cnt[i];
                h.len_cnt[i + 1] = static_cast<uint16_t>(h.len_cnt[i + 1] + 2);
                break;
            }
        }
        --cum;
    }
    for (unsigned i = 16; i > 0; --i) {
        for (unsigned k = h.len_cnt[i]; k > 0; --k) len[*order++] = static_cast<uint8_t>(i);
    }
}

void make_code(const Huffman& h, unsigned n, const uint8_t* len, uint16_t* code) {
    uint16_t start[18] = {};
    for (unsigned i = 1; i <= 16; ++i) start[i + 1] = static_cast<uint16_t>((start[i] + h.len_cnt[i]) << 1);
    for (unsigned i = 0; i < n; ++i) code[i] = start[len[i]]++;
}

unsigned make_tree(Huffman& h, unsigned n, uint16_t* freq, uint8_t* len, uint16_t* code) {
    TreeJob t{n, freq, 0};
    h.heap[1] = 0;
    for (unsigned i = 0; i < n; ++i) {
        len[i] = 0;
        if (freq[i]) h.heap[++t.heapsize] = static_cast<uint16_t>(i);
    }
    if (t.heapsize < 2) {
        code[h.heap[1]] = 0;
        return h.heap[1];
    }
    for (unsigned i = t.heapsize / 2; i >= 1; --i) downheap(h, t, i);
    // The leaf order list lives in `code` until the codes are made.
    uint16_t* sortptr = code;
    unsigned avail = n;
    unsigned k = 0;
    do {
        unsigned i = h.heap[1];
        if (i < n) *sortptr++ = static_cast<uint16_t>(i);
        h.heap[1] = h.heap[t.heapsize--];
        downheap(h, t, 1);
        unsigned j = h.heap[1];
        if (j < n) *sortptr++ = static_cast<uint16_t>(j);
        k = avail++;
        freq[k] = static_cast<uint16_t>(freq[i] + freq[j]);
        h.heap[1] = static_cast<uint16_t>(k);
        downheap(h, t, 1);
        h.left[k] = static_cast<uint16_t>(i);
        h.right[k] = static_cast<uint16_t>(j);
    } while (t.heapsize > 1);
    make_len(h, n, k, code, len);
    make_code(h, n, len, code);
    return k;
}

// ---- block output ----

void count_t_freq(Huffman& h) {
    for (unsigned i = 0; i < kNT; ++i) h.t_freq[i] = 0;
    unsigned n = kNC;
    while (n > 0 && h.c_len[n - 1] == 0) --n;
    unsigned i = 0;
    while (i < n) {
        unsigned k = h.c_len[i++];
        if (k == 0) {
            unsigned count = 1;
            while (i < n && h.c_len[i] == 0) {
                ++i;
                ++count;
            }
            if (count <= 2) {
                h.t_freq[0] = static_cast<uint16_t>(h.t_freq[0] + count);
            } else if (count <= 18) {
                ++h.t_freq[1];
            } else if (count == 19) {
                ++h.t_freq[0];
                ++h.t_freq[1];
            } else {
                ++h.t_freq[2];
            }
        } else {
            ++h.t_freq[k + 2];
        }
    }
}

void write_pt_len(Encoder& e, unsigned n, unsigned nbit, bool zero_run_field) {
    const Huffman& h = e.huf;
    while (n > 0 && h.pt_len[n - 1] == 0) --n;
    putbits(e, nbit, n);
    unsigned i = 0;
    while (i < n) {
        unsigned k = h.pt_len[i++];
        if (k <= 6)
            putbits(e, 3, k);
        else
            putbits(e, k - 3, (1u << (k - 3)) - 2);
        if (zero_run_field && i == 3) {
            while (i < 6 && h.pt_len[i] == 0) ++i;
            putbits(e, 2, (i - 3) & 3);
        }
    }
}

void write_c_len(Encoder& e) {
    const Huffman& h = e.huf;
    unsigned n = kNC;
    while (n > 0 && h.c_len[n - 1] == 0) --n;
    putbits(e, kCBits, n);
    unsigned i = 0;
    while (i < n) {
        unsigned k = h.c_len[i++];
        if (k == 0) {
            unsigned count = 1;
            while (i < n && h.c_len[i] == 0) {
                ++i;
                ++count;
            }
            if (count <= 2) {
                for (unsigned z = 0; z < count; ++z) putbits(e, h.pt_len[0], h.pt_code[0]);
            } else if (count <= 18) {
                putbits(e, h.pt_len[1], h.pt_code[1]);
                putbits(e, 4, count - 3);
            } else if (count == 19) {
                putbits(e, h.pt_len[0], h.pt_code[0]);
                putbits(e, h.pt_len[1], h.pt_code[1]);
                putbits(e, 4, 15);
            } else {
                putbits(e, h.pt_len[2], h.pt_code[2]);
                putbits(e, kCBits, count - 20);
            }
        } else {
            putbits(e, h.pt_len[k + 2], h.pt_code[k + 2]);
        }
    }
}

inline unsigned bit_count(unsigned v) { return static_cast<unsigned>(std::bit_width(v)); }

void send_block(Encoder& e) {
    Huffman& h = e.huf;
    unsigned root = make_tree(h, kNC, h.c_freq, h.c_len, h.c_code);
    unsigned size = h.c_freq[root];
    putbits(e, 16, size);
    if (root >= kNC) {
        count_t_freq(h);
        root = make_tree(h, kNT, h.t_freq, h.pt_len, h.pt_code);
        if (root >= kNT) {
            write_pt_len(e, kNT, kTBits, true);
        } else {
            putbits(e, kTBits, 0);
            putbits(e, kTBits, root);
        }
        write_c_len(e);
    } else {
        putbits(e, kTBits, 0);
        putbits(e, kTBits, 0);
        putbits(e, kCBits, 0);
        putbits(e, kCBits, root);
    }
    root = make_tree(h, kNP, h.p_freq, h.pt_len, h.pt_code);
    if (root >= kNP) {
        write_pt_len(e, kNP, kPBits, false);
    } else {
        putbits(e, kPBits, 0);
        putbits(e, kPBits, root);
    }
    const uint8_t* buf = e.buf;
    unsigned bpos = 0;
    unsigned flags = 0;
    for (unsigned i = 0; i < size; ++i) {
        if (i % 8 == 0)
            flags = buf[bpos++];
        else
            flags <<= 1;
        if (flags & 0x80) {
            unsigned c = buf[bpos++] + 256u;
            putbits(e, h.c_len[c], h.c_code[c]);
            unsigned p = static_cast<unsigned>(buf[bpos] << 8) | buf[bpos + 1];
            bpos += 2;
            unsigned pc = bit_count(p);
            putbits(e, h.pt_len[pc], h.pt_code[pc]);
            if (pc > 1) putbits(e, pc - 1, p & (0xFFFFu >> (17 - pc)));
        } else {
            unsigned c = buf[bpos++];
            putbits(e, h.c_len[c], h.c_code[c]);
        }
        if (e.s->abandoned) return;
    }
    flush_bits(e);
    for (unsigned i = 0; i < kNC; ++i) h.c_freq[i] = 0;
    for (unsigned i = 0; i < kNP; ++i) h.p_freq[i] = 0;
}

// Puts a literal (c below 256) or a copy (c = length + 253, p = distance
// value) into the block buffer, sending the block when the buffer is full.
void output(Encoder& e, unsigned c, unsigned p) {
    Huffman& h = e.huf;
    if ((e.output_mask >>= 1) == 0) {
        e.output_mask = 0x80;
        if (e.output_pos >= e.bufsiz - 24) {
            send_block(e);
            if (e.s->abandoned) return;
            e.output_pos = 0;
        }
        e.cpos = e.output_pos++;
        e.buf[e.cpos] = 0;
    }
    e.buf[e.output_pos++] = static_cast<uint8_t>(c);
    ++h.c_freq[c];
    if (c >= 256) {
        e.buf[e.cpos] = static_cast<uint8_t>(e.buf[e.cpos] | e.output_mask);
        e.buf[e.output_pos++] = static_cast<uint8_t>(p >> 8);
        e.buf[e.output_pos++] = static_cast<uint8_t>(p);
        ++h.p_freq[bit_count(p)];
    }
}

// ---- trie ----

inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

inline unsigned head_of(unsigned q, unsigned c) {
    return 2 * kDicSize + (((q * 0x9E3779B1u) >> (32 - kHashBits)) ^ c);
}

inline unsigned root_head(unsigned b, unsigned c) { return kRootHeads + (b << 8 | c); }

inline unsigned child(Trie& t, unsigned q, unsigned c) {
    unsigned r = t.next[head_of(q, c)];
    t.parent[kNil] = static_cast<uint16_t>(q);  // stops the search at the chain's end
    while (t.parent[r] != q) r = t.next[r];
    return r;
}

inline void link_child(Trie& t, unsigned q, unsigned h, unsigned r) {
    unsigned n = t.next[h];
    t.next[h] = static_cast<uint16_t>(r);
    t.next[r] = static_cast<uint16_t>(n);
    t.prev[n] = r;
    t.prev[r] = h;
    t.parent[r] = static_cast<uint16_t>(q);
    ++t.inner[q].childcount;
}

inline void makechild(Trie& t, unsigned q, unsigned c, unsigned r) { link_child(t, q, head_of(q, c), r); }

// Node n takes r's place in r's sibling chain.
inline void take_place(Trie& t, unsigned r, unsigned n) {
    unsigned a = t.prev[r];
    t.prev[n] = a;
    t.next[a] = static_cast<uint16_t>(n);
    a = t.next[r];
    t.next[n] = static_cast<uint16_t>(a);
    t.prev[a] = n;
}

inline void unlink_leaf(Trie& t, unsigned r) {
    unsigned a = t.prev[r];
    unsigned b = t.next[r];
    t.next[a] = static_cast<uint16_t>(b);
    t.prev[b] = a;
}

// Length of the common run of a and b from `from`, at most `limit`. Reads
// up to 8 bytes past the limit, which the window's tail provides.
inline unsigned common_length(const uint8_t* a, const uint8_t* b, unsigned from, unsigned limit) {
    unsigned len = from;
    while (len < limit) {
        uint64_t x;
        uint64_t y;
        memcpy(&x, a + len, 8);
        memcpy(&y, b + len, 8);
        if (uint64_t d = x ^ y) {
            if constexpr (std::endian::native == std::endian::little)
                len += static_cast<unsigned>(std::countr_zero(d)) / 8;
            else
                len += static_cast<unsigned>(std::countl_zero(d)) / 8;
            return len < limit ? len : limit;
        }
        len += 8;
    }
    return limit < from ? from : limit;
}

ZARIG_HOT void insert_node(Encoder& e, Parse& p) {
    Trie& t = e.trie;
    const unsigned pos = p.pos;
    unsigned matchlen = p.matchlen;
    unsigned matchpos = p.matchpos;
    unsigned q;
    unsigned r;
    if (matchlen >= 4) {
        // Inside a long match: start below the previous match instead of at the root.
        --matchlen;
        r = (matchpos + 1) | kDicSize;
        while ((q = t.parent[r]) == kNil) r = t.next[r];
        while (t.inner[q].level >= matchlen) {
            r = q;
            q = t.parent[q];
        }
        unsigned u = q;
        while (t.inner[u].position & kPerc) {
            t.inner[u].position = static_cast<uint16_t>(pos);
            u = t.parent[u];
        }
        if (u < kDicSize) t.inner[u].position = static_cast<uint16_t>(pos | kPerc);
    } else {
        q = t.text[pos] + kDicSize;
        const unsigned h = root_head(t.text[pos], t.text[pos + 1]);
        if ((r = t.next[h]) == kNil) {
            link_child(t, q, h, pos);
            p.matchlen = 1;
            return;
        }
        matchlen = 2;
    }
    for (;;) {
        unsigned limit;
        if (r >= kDicSize) {
            limit = kMaxMatch;
            matchpos = r;
        } else {
            limit = t.inner[r].level;
            matchpos = t.inner[r].position & ~kPerc;
            // Where the descent looks next if the whole edge matches, fetched
            // while the bytes are compared.
            prefetch(&t.next[head_of(r, t.text[pos + limit])]);
        }
        if (matchpos >= pos) matchpos -= kDicSize;
        unsigned len = common_length(&t.text[pos], &t.text[matchpos], matchlen, limit);
        if (len < limit) {
            // Split r: a new inner node at the point of difference.
            p.matchlen = len;
            p.matchpos = matchpos;
            unsigned nn = p.avail;
            p.avail = t.next[nn];
            t.inner[nn].childcount = 0;
            take_place(t, r, nn);
            t.parent[nn] = t.parent[r];
            t.inner[nn].level = static_cast<uint8_t>(len);
            t.inner[nn].position = static_cast<uint16_t>(pos);
            makechild(t, nn, t.text[matchpos + len], r);
            makechild(t, nn, t.text[pos + len], pos);
            return;
        }
        matchlen = len;
        if (matchlen >= kMaxMatch) break;
        t.inner[r].position = static_cast<uint16_t>(pos);
        q = r;
        unsigned c = t.text[pos + matchlen];
        if ((r = child(t, q, c)) == kNil) {
            makechild(t, q, c, pos);
            p.matchlen = matchlen;
            p.matchpos = matchpos;
            return;
        }
        ++matchlen;
    }
    // A full-length match: the new leaf replaces the old one, which keeps a
    // link to it for the shortcut above.
    take_place(t, r, pos);
    t.parent[pos] = static_cast<uint16_t>(q);
    t.parent[r] = kNil;
    t.next[r] = static_cast<uint16_t>(pos);
    p.matchlen = matchlen;
    p.matchpos = matchpos;
}

// Removes the leaf of the string that has just left the window.
ZARIG_HOT void delete_node(Encoder& e, Parse& p) {
    Trie& t = e.trie;
    const unsigned pos = p.pos;
    if (t.parent[pos] == kNil) return;
    unlink_leaf(t, pos);
    unsigned r = t.parent[pos];
    t.parent[pos] = kNil;
    // One branch for both tests: roots count children too, unread, so the
    // count may drop for them as well.
    const unsigned left = --t.inner[r].childcount;
    if ((r >= kDicSize) | (left > 1)) return;
    unsigned tp = t.inner[r].position & ~kPerc;
    if (tp >= pos) tp -= kDicSize;
    unsigned s = tp;
    unsigned q = t.parent[r];
    unsigned u;
    while ((u = t.inner[q].position) & kPerc) {
        u &= ~kPerc;
        if (u >= pos) u -= kDicSize;
        if (u > s) s = u;
        t.inner[q].position = static_cast<uint16_t>(s | kDicSize);
        q = t.parent[q];
    }
    if (q < kDicSize) {
        if (u >= pos) u -= kDicSize;
        if (u > s) s = u;
        t.inner[q].position = static_cast<uint16_t>(s | kDicSize | kPerc);
    }
    // r has one child left: it takes r's place, and r goes back to the free list.
    unsigned c = child(t, r, t.text[tp + t.inner[r].level]);
    unlink_leaf(t, c);
    take_place(t, r, c);
    t.parent[c] = t.parent[r];
    t.parent[r] = kNil;
    t.next[r] = static_cast<uint16_t>(p.avail);
    p.avail = r;
}

void init_slide(Encoder& e, Parse& p) {
    Trie& t = e.trie;
    // Cleared for every input: matches may look past its end.
    memset(t.text, 0, sizeof t.text);
    for (unsigned i = kDicSize; i < kDicSize + 256; ++i) {
        t.inner[i].level = 1;
        t.inner[i].position = kNil;
    }
    for (unsigned i = kDicSize; i < 2 * kDicSize; ++i) t.parent[i] = kNil;
    p.avail = 1;
    for (unsigned i = 1; i < kDicSize - 1; ++i) t.next[i] = static_cast<uint16_t>(i + 1);
    t.next[kDicSize - 1] = kNil;
    for (unsigned i = 2 * kDicSize; i < kLinks; ++i) t.next[i] = kNil;
}

ZARIG_HOT void get_next_match(Encoder& e, Parse& p) {
    Trie& t = e.trie;
    --p.remaining;
    if (++p.pos == 2 * kDicSize) {
        memmove(&t.text[0], &t.text[kDicSize], kDicSize + kMaxMatch);
        p.remaining += read_input(*e.s, &t.text[kDicSize + kMaxMatch], kDicSize);
        p.pos = kDicSize;
        if (e.s->on_event) e.s->on_event(e.s->event_ctx, EncodeEvent::window_slid);
    }
    delete_node(e, p);
    insert_node(e, p);
    // What the next position's delete and look-up from its root will read,
    // fetched while this one is coded.
    const unsigned next = p.pos + 1 < 2 * kDicSize ? p.pos + 1 : kDicSize;
    prefetch(&t.inner[t.parent[next]]);
    prefetch(&t.next[t.prev[next]]);
    prefetch(&t.next[root_head(t.text[p.pos + 1], t.text[p.pos + 2])]);
}

struct FreeEncoder {
    void operator()(Encoder* e) const {
        if (e) free(e->buf);
        delete e;
    }
};
using EncoderPtr = std::unique_ptr<Encoder, FreeEncoder>;

// Each encoding owns its work space; null when memory runs out.
EncoderPtr new_encoder() {
    EncoderPtr e(new (std::nothrow) Encoder);
    if (!e) return e;
    unsigned size = kBlockBufferStart;
    while ((e->buf = static_cast<uint8_t*>(malloc(size))) == nullptr) {
        size = size / 10 * 9;
        if (size < kBlockBufferMin) return nullptr;
    }
    e->bufsiz = size;
    return e;
}

inline void clamp_match(Parse& p) {
    if (static_cast<long>(p.matchlen) > p.remaining) p.matchlen = static_cast<unsigned>(p.remaining);
}

}  // namespace

unsigned lh5_make_tree(unsigned n, uint16_t* freq, uint8_t* len, uint16_t* code, EncodeEventFn on_event) {
    std::unique_ptr<Huffman> h(new (std::nothrow) Huffman);
    if (!h) return 0;
    EncodeStream events;
    events.on_event = on_event;
    h->s = &events;
    return make_tree(*h, n, freq, len, code);
}

bool lh5_encode(EncodeStream& s) {
    EncoderPtr owned = new_encoder();
    if (!owned) return false;
    Encoder& e = *owned;
    e.s = &s;
    e.huf.s = &s;
    // The output never outgrows the input, so one reservation serves it.
    if (s.input_size > s.input_pos) s.out->reserve(s.out->size() + (s.input_size - s.input_pos));

    Parse p;
    init_slide(e, p);
    Huffman& h = e.huf;
    e.buf[0] = 0;
    memset(h.c_freq, 0, sizeof h.c_freq);
    memset(h.p_freq, 0, sizeof h.p_freq);
    e.output_pos = 0;
    e.output_mask = 0;
    e.bitbuf = 0;
    e.bitcount = 0;

    Trie& t = e.trie;
    p.remaining = read_input(s, &t.text[kDicSize], kDicSize + kMaxMatch);
    p.matchlen = 0;
    p.pos = kDicSize;
    insert_node(e, p);
    clamp_match(p);
    while (p.remaining > 0 && !s.abandoned) {
        unsigned lastlen = p.matchlen;
        unsigned lastpos = p.matchpos;
        get_next_match(e, p);
        clamp_match(p);
        if (p.matchlen > lastlen || lastlen < kThreshold) {
            output(e, t.text[p.pos - 1], 0);
        } else {
            output(e, lastlen + (256 - kThreshold), (p.pos - lastpos - 2) & (kDicSize - 1));
            while (--lastlen > 0) get_next_match(e, p);
            clamp_match(p);
        }
    }
    if (!s.abandoned) {
        send_block(e);
        putbits(e, 7, 0);
        flush_bits(e);
    }
    return true;
}
