#include "lh5/lh5_encoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "lh5/crc16.h"
#include "platform/console.h"
#include "platform/fatal.h"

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
constexpr uint16_t kPerc = 0x8000;
constexpr uint16_t kNil = 0;
constexpr unsigned kHashSize = 3 * kDicSize + (kDicSize / 512 + 1) * 255 + 1;

struct Trie {
    uint8_t text[kTextSize];
    uint16_t parent[2 * kDicSize];
    uint16_t prev[2 * kDicSize];
    uint16_t next[kHashSize];
    uint8_t level[kDicSize + 256];
    uint8_t childcount[kDicSize + 256];
    uint16_t position[kDicSize + 256];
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
    uint16_t len_cnt[17];
};

struct Encoder {
    Trie* trie = nullptr;
    Huffman huf;
    uint8_t* buf = nullptr;
    unsigned bufsiz = 0;

    // Parse state.
    unsigned pos = 0;
    unsigned matchpos = 0;
    unsigned matchlen = 0;
    unsigned avail = 0;
    long remaining = 0;

    // Block buffer and bit output.
    unsigned output_pos = 0;
    unsigned output_mask = 0;
    unsigned cpos = 0;
    unsigned subbitbuf = 0;
    unsigned bitcount = 0;

    EncodeStream* s = nullptr;
    bool verbose = false;
};

Encoder g_enc;

// ---- input and output through the stream ----

unsigned read_input(uint8_t* dst, unsigned n) {
    EncodeStream& s = *g_enc.s;
    size_t left = s.input_pos < s.input_size ? s.input_size - s.input_pos : 0;
    unsigned k = left < n ? static_cast<unsigned>(left) : n;
    if (k == 0) return 0;
    memcpy(dst, s.input + s.input_pos, k);
    s.input_pos += k;
    s.crc = crc16_update(s.crc, dst, k);
    s.original_count += k;
    return k;
}

void put_byte(unsigned b) {
    EncodeStream& s = *g_enc.s;
    if (s.abandoned) return;
    if (s.packed_count < s.original_count) {
        s.out->push_back(static_cast<uint8_t>(b));
        ++s.packed_count;
    } else {
        s.abandoned = true;
    }
}

// Writes the low n bits of x, most significant first.
void putbits(unsigned n, unsigned x) {
    Encoder& e = g_enc;
    if (n < e.bitcount) {
        e.bitcount -= n;
        e.subbitbuf |= x << e.bitcount;
    } else {
        n -= e.bitcount;
        put_byte(e.subbitbuf | (x >> n));
        if (n < 8) {
            e.bitcount = 8 - n;
            e.subbitbuf = x << e.bitcount;
        } else {
            put_byte(x >> (n - 8));
            e.bitcount = 16 - n;
            e.subbitbuf = x << e.bitcount;
        }
    }
}

// ---- Huffman construction ----

struct TreeJob {
    unsigned n;
    uint16_t* freq;
    uint8_t* len;
    unsigned heapsize;
};

void downheap(TreeJob& t, unsigned i) {
    uint16_t* heap = g_enc.huf.heap;
    unsigned k = heap[i];
    unsigned j;
    while ((j = 2 * i) <= t.heapsize) {
        if (j < t.heapsize && t.freq[heap[j]] > t.freq[heap[j + 1]]) ++j;
        if (t.freq[k] <= t.freq[heap[j]]) break;
        heap[i] = heap[j];
        i = j;
    }
    heap[i] = static_cast<uint16_t>(k);
}

void count_len(TreeJob& t, unsigned node, unsigned depth) {
    Huffman& h = g_enc.huf;
    if (node < t.n) {
        ++h.len_cnt[depth < 16 ? depth : 16];
    } else {
        count_len(t, h.left[node], depth + 1);
        count_len(t, h.right[node], depth + 1);
    }
}

void make_len(TreeJob& t, unsigned root, const uint16_t* order) {
    Huffman& h = g_enc.huf;
    for (unsigned i = 0; i <= 16; ++i) h.len_cnt[i] = 0;
    count_len(t, root, 0);
    uint32_t cum = 0;
    for (unsigned i = 16; i > 0; --i) cum += static_cast<uint32_t>(h.len_cnt[i]) << (16 - i);
    while (cum != (1u << 16)) {
        con_eprintf("17");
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
        for (unsigned k = h.len_cnt[i]; k > 0; --k) t.len[*order++] = static_cast<uint8_t>(i);
    }
}

void make_code(unsigned n, const uint8_t* len, uint16_t* code) {
    const Huffman& h = g_enc.huf;
    uint16_t start[18] = {};
    for (unsigned i = 1; i <= 16; ++i) start[i + 1] = static_cast<uint16_t>((start[i] + h.len_cnt[i]) << 1);
    for (unsigned i = 0; i < n; ++i) code[i] = start[len[i]]++;
}

unsigned make_tree_impl(unsigned n, uint16_t* freq, uint8_t* len, uint16_t* code) {
    Huffman& h = g_enc.huf;
    TreeJob t{n, freq, len, 0};
    h.heap[1] = 0;
    for (unsigned i = 0; i < n; ++i) {
        len[i] = 0;
        if (freq[i]) h.heap[++t.heapsize] = static_cast<uint16_t>(i);
    }
    if (t.heapsize < 2) {
        code[h.heap[1]] = 0;
        return h.heap[1];
    }
    for (unsigned i = t.heapsize / 2; i >= 1; --i) downheap(t, i);
    // The leaf order list lives in `code` until the codes are made.
    uint16_t* sortptr = code;
    unsigned avail = n;
    unsigned k = 0;
    do {
        unsigned i = h.heap[1];
        if (i < n) *sortptr++ = static_cast<uint16_t>(i);
        h.heap[1] = h.heap[t.heapsize--];
        downheap(t, 1);
        unsigned j = h.heap[1];
        if (j < n) *sortptr++ = static_cast<uint16_t>(j);
        k = avail++;
        freq[k] = static_cast<uint16_t>(freq[i] + freq[j]);
        h.heap[1] = static_cast<uint16_t>(k);
        downheap(t, 1);
        h.left[k] = static_cast<uint16_t>(i);
        h.right[k] = static_cast<uint16_t>(j);
    } while (t.heapsize > 1);
    make_len(t, k, code);
    make_code(n, len, code);
    return k;
}

// ---- block output ----

void count_t_freq() {
    Huffman& h = g_enc.huf;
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

void write_pt_len(unsigned n, unsigned nbit, int i_special) {
    const Huffman& h = g_enc.huf;
    while (n > 0 && h.pt_len[n - 1] == 0) --n;
    putbits(nbit, n);
    unsigned i = 0;
    while (i < n) {
        unsigned k = h.pt_len[i++];
        if (k <= 6)
            putbits(3, k);
        else
            putbits(k - 3, (1u << (k - 3)) - 2);
        if (static_cast<int>(i) == i_special) {
            while (i < 6 && h.pt_len[i] == 0) ++i;
            putbits(2, (i - 3) & 3);
        }
    }
}

void write_c_len() {
    const Huffman& h = g_enc.huf;
    unsigned n = kNC;
    while (n > 0 && h.c_len[n - 1] == 0) --n;
    putbits(kCBits, n);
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
                for (unsigned z = 0; z < count; ++z) putbits(h.pt_len[0], h.pt_code[0]);
            } else if (count <= 18) {
                putbits(h.pt_len[1], h.pt_code[1]);
                putbits(4, count - 3);
            } else if (count == 19) {
                putbits(h.pt_len[0], h.pt_code[0]);
                putbits(h.pt_len[1], h.pt_code[1]);
                putbits(4, 15);
            } else {
                putbits(h.pt_len[2], h.pt_code[2]);
                putbits(kCBits, count - 20);
            }
        } else {
            putbits(h.pt_len[k + 2], h.pt_code[k + 2]);
        }
    }
}

void encode_p(unsigned p) {
    const Huffman& h = g_enc.huf;
    unsigned c = 0;
    for (unsigned q = p; q; q >>= 1) ++c;
    putbits(h.pt_len[c], h.pt_code[c]);
    if (c > 1) putbits(c - 1, p & (0xFFFFu >> (17 - c)));
}

void send_block() {
    Encoder& e = g_enc;
    Huffman& h = e.huf;
    unsigned root = make_tree_impl(kNC, h.c_freq, h.c_len, h.c_code);
    unsigned size = h.c_freq[root];
    putbits(16, size);
    if (root >= kNC) {
        count_t_freq();
        root = make_tree_impl(kNT, h.t_freq, h.pt_len, h.pt_code);
        if (root >= kNT) {
            write_pt_len(kNT, kTBits, 3);
        } else {
            putbits(kTBits, 0);
            putbits(kTBits, root);
        }
        write_c_len();
    } else {
        putbits(kTBits, 0);
        putbits(kTBits, 0);
        putbits(kCBits, 0);
        putbits(kCBits, root);
    }
    root = make_tree_impl(kNP, h.p_freq, h.pt_len, h.pt_code);
    if (root >= kNP) {
        write_pt_len(kNP, kPBits, -1);
    } else {
        putbits(kPBits, 0);
        putbits(kPBits, root);
    }
    unsigned bpos = 0;
    unsigned flags = 0;
    for (unsigned i = 0; i < size; ++i) {
        if (i % 8 == 0)
            flags = e.buf[bpos++];
        else
            flags <<= 1;
        if (flags & 0x80) {
            unsigned c = e.buf[bpos++] + 256u;
            putbits(h.c_len[c], h.c_code[c]);
            unsigned k = static_cast<unsigned>(e.buf[bpos] << 8) | e.buf[bpos + 1];
            bpos += 2;
            encode_p(k);
        } else {
            unsigned c = e.buf[bpos++];
            putbits(h.c_len[c], h.c_code[c]);
        }
        if (e.s->abandoned) return;
    }
    for (unsigned i = 0; i < kNC; ++i) h.c_freq[i] = 0;
    for (unsigned i = 0; i < kNP; ++i) h.p_freq[i] = 0;
}

void output(unsigned c, unsigned p) {
    Encoder& e = g_enc;
    Huffman& h = e.huf;
    if ((e.output_mask >>= 1) == 0) {
        e.output_mask = 0x80;
        if (e.output_pos >= e.bufsiz - 24) {
            send_block();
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
        unsigned bits = 0;
        for (unsigned q = p; q; q >>= 1) ++bits;
        ++h.p_freq[bits];
    }
}

// ---- trie ----

inline unsigned hash_of(unsigned q, unsigned c) { return q + (c << 4) + 2 * kDicSize; }

unsigned child(unsigned q, unsigned c) {
    Trie& t = *g_enc.trie;
    unsigned r = t.next[hash_of(q, c)];
    t.parent[kNil] = static_cast<uint16_t>(q);
    while (t.parent[r] != q) r = t.next[r];
    return r;
}

void makechild(unsigned q, unsigned c, unsigned r) {
    Trie& t = *g_enc.trie;
    unsigned h = hash_of(q, c);
    unsigned n = t.next[h];
    t.next[h] = static_cast<uint16_t>(r);
    t.next[r] = static_cast<uint16_t>(n);
    t.prev[n] = static_cast<uint16_t>(r);
    t.prev[r] = static_cast<uint16_t>(h);
    t.parent[r] = static_cast<uint16_t>(q);
    ++t.childcount[q];
}

void split(unsigned old) {
    Encoder& e = g_enc;
    Trie& t = *e.trie;
    unsigned nn = e.avail;
    e.avail = t.next[nn];
    t.childcount[nn] = 0;
    unsigned x = t.prev[old];
    t.prev[nn] = static_cast<uint16_t>(x);
    t.next[x] = static_cast<uint16_t>(nn);
    x = t.next[old];
    t.next[nn] = static_cast<uint16_t>(x);
    t.prev[x] = static_cast<uint16_t>(nn);
    t.parent[nn] = t.parent[old];
    t.level[nn] = static_cast<uint8_t>(e.matchlen);
    t.position[nn] = static_cast<uint16_t>(e.pos);
    makechild(nn, t.text[e.matchpos + e.matchlen], old);
    makechild(nn, t.text[e.pos + e.matchlen], e.pos);
}

void insert_node() {
    Encoder& e = g_enc;
    Trie& t = *e.trie;
    unsigned q;
    unsigned r;
    if (e.matchlen >= 4) {
        --e.matchlen;
        r = (e.matchpos + 1) | kDicSize;
        while ((q = t.parent[r]) == kNil) r = t.next[r];
        while (t.level[q] >= e.matchlen) {
            r = q;
            q = t.parent[q];
        }
        unsigned u = q;
        while (t.position[u] & kPerc) {
            t.position[u] = static_cast<uint16_t>(e.pos);
            u = t.parent[u];
        }
        if (u < kDicSize) t.position[u] = static_cast<uint16_t>(e.pos | kPerc);
    } else {
        q = t.text[e.pos] + kDicSize;
        unsigned c = t.text[e.pos + 1];
        if ((r = child(q, c)) == kNil) {
            makechild(q, c, e.pos);
            e.matchlen = 1;
            return;
        }
        e.matchlen = 2;
    }
    for (;;) {
        unsigned limit;
        if (r >= kDicSize) {
            limit = kMaxMatch;
            e.matchpos = r;
        } else {
            limit = t.level[r];
            e.matchpos = t.position[r] & ~kPerc;
        }
        if (e.matchpos >= e.pos) e.matchpos -= kDicSize;
        const uint8_t* t1 = &t.text[e.pos + e.matchlen];
        const uint8_t* t2 = &t.text[e.matchpos + e.matchlen];
        while (e.matchlen < limit) {
            if (*t1 != *t2) {
                split(r);
                return;
            }
            ++e.matchlen;
            ++t1;
            ++t2;
        }
        if (e.matchlen >= kMaxMatch) break;
        t.position[r] = static_cast<uint16_t>(e.pos);
        q = r;
        if ((r = child(q, *t1)) == kNil) {
            makechild(q, *t1, e.pos);
            return;
        }
        ++e.matchlen;
    }
    unsigned x = t.prev[r];
    t.prev[e.pos] = static_cast<uint16_t>(x);
    t.next[x] = static_cast<uint16_t>(e.pos);
    x = t.next[r];
    t.next[e.pos] = static_cast<uint16_t>(x);
    t.prev[x] = static_cast<uint16_t>(e.pos);
    t.parent[e.pos] = static_cast<uint16_t>(q);
    t.parent[r] = kNil;
    t.next[r] = static_cast<uint16_t>(e.pos);
}

void delete_node() {
    Encoder& e = g_enc;
    Trie& t = *e.trie;
    if (t.parent[e.pos] == kNil) return;
    unsigned r = t.prev[e.pos];
    unsigned s = t.next[e.pos];
    t.next[r] = static_cast<uint16_t>(s);
    t.prev[s] = static_cast<uint16_t>(r);
    r = t.parent[e.pos];
    t.parent[e.pos] = kNil;
    if (r >= kDicSize || --t.childcount[r] > 1) return;
    unsigned tp = t.position[r] & ~kPerc;
    if (tp >= e.pos) tp -= kDicSize;
    s = tp;
    unsigned q = t.parent[r];
    unsigned u;
    while ((u = t.position[q]) & kPerc) {
        u &= ~kPerc;
        if (u >= e.pos) u -= kDicSize;
        if (u > s) s = u;
        t.position[q] = static_cast<uint16_t>(s | kDicSize);
        q = t.parent[q];
    }
    if (q < kDicSize) {
        if (u >= e.pos) u -= kDicSize;
        if (u > s) s = u;
        t.position[q] = static_cast<uint16_t>(s | kDicSize | kPerc);
    }
    s = child(r, t.text[tp + t.level[r]]);
    unsigned a = t.prev[s];
    unsigned b = t.next[s];
    t.next[a] = static_cast<uint16_t>(b);
    t.prev[b] = static_cast<uint16_t>(a);
    a = t.prev[r];
    t.next[a] = static_cast<uint16_t>(s);
    t.prev[s] = static_cast<uint16_t>(a);
    a = t.next[r];
    t.prev[a] = static_cast<uint16_t>(s);
    t.next[s] = static_cast<uint16_t>(a);
    t.parent[s] = t.parent[r];
    t.parent[r] = kNil;
    t.next[r] = static_cast<uint16_t>(e.avail);
    e.avail = r;
}

void init_slide() {
    Encoder& e = g_enc;
    Trie& t = *e.trie;
    memset(t.text, 0, sizeof t.text);
    for (unsigned i = kDicSize; i < kDicSize + 256; ++i) {
        t.level[i] = 1;
        t.position[i] = kNil;
    }
    for (unsigned i = kDicSize; i < 2 * kDicSize; ++i) t.parent[i] = kNil;
    e.avail = 1;
    for (unsigned i = 1; i < kDicSize - 1; ++i) t.next[i] = static_cast<uint16_t>(i + 1);
    t.next[kDicSize - 1] = kNil;
    for (unsigned i = 2 * kDicSize; i < kHashSize; ++i) t.next[i] = kNil;
}

void get_next_match() {
    Encoder& e = g_enc;
    Trie& t = *e.trie;
    --e.remaining;
    if (++e.pos == 2 * kDicSize) {
        memmove(&t.text[0], &t.text[kDicSize], kDicSize + kMaxMatch);
        e.remaining += read_input(&t.text[kDicSize + kMaxMatch], kDicSize);
        e.pos = kDicSize;
        if (e.verbose) con_printf(".");
    }
    delete_node();
    insert_node();
}

void allocate() {
    Encoder& e = g_enc;
    if (!e.trie) {
        e.trie = new (std::nothrow) Trie;
        if (!e.trie) fatal_error("Out of memory.");
    }
    if (e.bufsiz == 0) {
        unsigned size = 16 * 1024;
        while ((e.buf = static_cast<uint8_t*>(malloc(size))) == nullptr) {
            size = size / 10 * 9;
            if (size < 4 * 1024) fatal_error("Out of memory.");
        }
        e.bufsiz = size;
    }
}

}  // namespace

unsigned lh5_make_tree(unsigned n, uint16_t* freq, uint8_t* len, uint16_t* code) {
    return make_tree_impl(n, freq, len, code);
}

void lh5_encode(EncodeStream& s, bool verbose) {
    Encoder& e = g_enc;
    allocate();
    e.s = &s;
    e.verbose = verbose;
    if (s.out && s.input_size > s.input_pos) s.out->reserve(s.out->size() + (s.input_size - s.input_pos));

    init_slide();
    Huffman& h = e.huf;
    e.buf[0] = 0;
    memset(h.c_freq, 0, sizeof h.c_freq);
    memset(h.p_freq, 0, sizeof h.p_freq);
    e.output_pos = 0;
    e.output_mask = 0;
    e.subbitbuf = 0;
    e.bitcount = 8;

    Trie& t = *e.trie;
    e.remaining = read_input(&t.text[kDicSize], kDicSize + kMaxMatch);
    e.matchlen = 0;
    e.pos = kDicSize;
    insert_node();
    if (static_cast<long>(e.matchlen) > e.remaining) e.matchlen = static_cast<unsigned>(e.remaining);
    while (e.remaining > 0 && !s.abandoned) {
        unsigned lastlen = e.matchlen;
        unsigned lastpos = e.matchpos;
        get_next_match();
        if (static_cast<long>(e.matchlen) > e.remaining) e.matchlen = static_cast<unsigned>(e.remaining);
        if (e.matchlen > lastlen || lastlen < kThreshold) {
            output(t.text[e.pos - 1], 0);
        } else {
            output(lastlen + (256 - kThreshold), (e.pos - lastpos - 2) & (kDicSize - 1));
            while (--lastlen > 0) get_next_match();
            if (static_cast<long>(e.matchlen) > e.remaining) e.matchlen = static_cast<unsigned>(e.remaining);
        }
    }
    if (!s.abandoned) {
        send_block();
        putbits(7, 0);
    }
    e.s = nullptr;
}
