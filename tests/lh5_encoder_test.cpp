#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "lh5/crc16.h"
#include "lh5/lh5_decoder.h"
#include "lh5/lh5_encoder.h"
#include "packing/pack_files.h"
#include "platform/console.h"

namespace {

struct Encoded {
    Bytes out;
    EncodeStream s;
    std::string dots;  // standard output
    std::string err;   // error stream
};

Encoded encode(const Bytes& in, bool verbose = false) {
    Encoded r;
    r.s.input = in.data();
    r.s.input_size = in.size();
    r.s.out = &r.out;
    testing::internal::CaptureStderr();
    con_capture_begin();
    r.s.on_event = verbose ? print_encode_event : print_encode_mark;
    lh5_encode(r.s);
    r.dots = con_capture_end();
    r.err = testing::internal::GetCapturedStderr();
    r.s.out = nullptr;
    return r;
}

// ---- an independent reader of the stream that reports its tokens ----

struct Token {
    bool match;
    unsigned value;  // literal byte or copy length
    unsigned dist;   // distance value (0 copies the byte just produced)
    bool operator==(const Token& o) const { return match == o.match && value == o.value && dist == o.dist; }
};

Token lit(unsigned b) { return {false, b, 0}; }
Token copy(unsigned len, unsigned dist) { return {true, len, dist}; }

std::string show(const Token& t) {
    char buf[40];
    if (t.match)
        snprintf(buf, sizeof buf, "copy(%u,%u)", t.value, t.dist);
    else
        snprintf(buf, sizeof buf, "lit(%u)", t.value);
    return buf;
}

struct Block {
    unsigned size = 0;
    int t_single = -1, c_single = -1, p_single = -1;  // symbol of a one-symbol code
    uint8_t c_len[510] = {};
    std::vector<Token> tokens;
};

struct Parsed {
    bool ok = true;
    std::string error;
    std::vector<Block> blocks;
    Bytes data;
    size_t bits_used = 0;
};

struct BitIn {
    const Bytes& b;
    size_t bit = 0;
    unsigned get(unsigned n) {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i, ++bit) {
            unsigned byte = bit / 8 < b.size() ? b[bit / 8] : 0;
            v = v << 1 | ((byte >> (7 - bit % 8)) & 1);
        }
        return v;
    }
};

// Canonical code from lengths: codes of equal length rise with the symbol.
struct Code {
    unsigned n = 0;
    int single = -1;
    const uint8_t* len = nullptr;
    unsigned count[17] = {};
    unsigned first[18] = {};
    std::vector<unsigned> sorted;  // symbols by (length, symbol)
    std::vector<unsigned> offset = std::vector<unsigned>(18, 0);

    bool build(const uint8_t* lengths, unsigned alphabet, std::string& err) {
        len = lengths;
        n = alphabet;
        for (unsigned i = 0; i < n; ++i) {
            if (len[i] > 16) {
                err = "length above 16";
                return false;
            }
            ++count[len[i]];
        }
        uint32_t kraft = 0;
        for (unsigned k = 1; k <= 16; ++k) kraft += count[k] << (16 - k);
        if (kraft != 65536) {
            err = "lengths do not fill the code space";
            return false;
        }
        for (unsigned k = 1; k <= 16; ++k) first[k + 1] = (first[k] + count[k]) << 1;
        for (unsigned k = 1; k <= 16; ++k) {
            offset[k] = static_cast<unsigned>(sorted.size());
            for (unsigned s = 0; s < n; ++s)
                if (len[s] == k) sorted.push_back(s);
        }
        return true;
    }
    unsigned decode(BitIn& in) const {
        if (single >= 0) return static_cast<unsigned>(single);
        unsigned code = 0;
        for (unsigned k = 1; k <= 16; ++k) {
            code = code << 1 | in.get(1);
            if (code - first[k] < count[k]) return sorted[offset[k] + code - first[k]];
        }
        return 0;
    }
};

bool read_pt_len(BitIn& in, unsigned alphabet, unsigned nbit, bool zero_field, uint8_t* len, int& single,
                 std::string& err) {
    memset(len, 0, alphabet);
    unsigned n = in.get(nbit);
    if (n == 0) {
        single = static_cast<int>(in.get(nbit));
        return true;
    }
    if (n > alphabet) {
        err = "count above alphabet";
        return false;
    }
    for (unsigned i = 0; i < n;) {
        unsigned v = in.get(3);
        if (v == 7)
            while (in.get(1)) ++v;
        len[i++] = static_cast<uint8_t>(v);
        if (zero_field && i == 3) i += in.get(2);
    }
    return true;
}

Parsed parse(const Bytes& stream, size_t original) {
    Parsed p;
    BitIn in{stream};
    while (p.data.size() < original) {
        Block b;
        b.size = in.get(16);
        uint8_t t_len[19];
        Code tc;
        if (!read_pt_len(in, 19, 5, true, t_len, b.t_single, p.error)) break;
        if (b.t_single < 0 && !tc.build(t_len, 19, p.error)) break;
        tc.single = b.t_single;
        unsigned cn = in.get(9);
        if (cn == 0) {
            b.c_single = static_cast<int>(in.get(9));
        } else {
            for (unsigned i = 0; i < cn;) {
                unsigned c = tc.decode(in);
                if (c <= 2) {
                    unsigned run = c == 0 ? 1 : c == 1 ? 3 + in.get(4) : 20 + in.get(9);
                    i += run;
                } else {
                    b.c_len[i++] = static_cast<uint8_t>(c - 2);
                }
            }
        }
        Code cc;
        if (b.c_single < 0 && !cc.build(b.c_len, 510, p.error)) break;
        cc.single = b.c_single;
        uint8_t p_len[14];
        Code pc;
        if (!read_pt_len(in, 14, 4, false, p_len, b.p_single, p.error)) break;
        if (b.p_single < 0 && !pc.build(p_len, 14, p.error)) break;
        pc.single = b.p_single;
        for (unsigned i = 0; i < b.size; ++i) {
            unsigned c = cc.decode(in);
            if (c < 256) {
                b.tokens.push_back(lit(c));
                p.data.push_back(static_cast<uint8_t>(c));
                continue;
            }
            unsigned pbits = pc.decode(in);
            unsigned d = pbits <= 1 ? pbits : (1u << (pbits - 1)) + in.get(pbits - 1);
            b.tokens.push_back(copy(c - 253, d));
            for (unsigned k = 0; k < c - 253; ++k) {
                if (d + 1 > p.data.size()) {
                    p.error = "copy before the start";
                    p.ok = false;
                    return p;
                }
                p.data.push_back(p.data[p.data.size() - d - 1]);
            }
        }
        p.blocks.push_back(b);
        if (b.size == 0) break;
    }
    if (!p.error.empty()) p.ok = false;
    p.bits_used = in.bit;
    return p;
}

std::vector<Token> all_tokens(const Parsed& p) {
    std::vector<Token> t;
    for (const Block& b : p.blocks) t.insert(t.end(), b.tokens.begin(), b.tokens.end());
    return t;
}

std::string show(const std::vector<Token>& ts) {
    std::string s;
    for (const Token& t : ts) s += show(t) + " ";
    return s;
}

// ---- inputs ----

Bytes text_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes run_of(uint8_t b, size_t n) { return Bytes(n, b); }

void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

struct Lcg {
    uint32_t x;
    uint32_t next() {
        x = x * 1103515245u + 12345u;
        return x >> 16;
    }
};

Bytes random_bytes(size_t n, uint32_t seed) {
    Lcg g{seed};
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(g.next());
    return b;
}

// Words drawn from a small vocabulary, as prose or a listing would repeat them.
Bytes text_like(size_t n, uint32_t seed) {
    static const char* words[] = {"the ",    "module ", "image ",  "checksum ", "of ",   "boot ",  "block ",
                                  "record ", "and ",    "header ", "is ",       "read ", "write ", "\r\n"};
    Lcg g{seed};
    Bytes b;
    while (b.size() < n) {
        const char* w = words[g.next() % (sizeof words / sizeof words[0])];
        b.insert(b.end(), w, w + strlen(w));
    }
    b.resize(n);
    return b;
}

// Opcode-like byte groups with small operands.
Bytes code_like(size_t n, uint32_t seed) {
    static const uint8_t ops[][3] = {{0x8B, 0x45, 0}, {0x89, 0x45, 0}, {0xE8, 0, 0}, {0x55, 0x8B, 0xEC},
                                     {0x5D, 0xC3, 0}, {0x83, 0xC4, 0}, {0x6A, 0, 0}, {0x0F, 0xB6, 0}};
    static const unsigned op_len[] = {2, 2, 1, 3, 2, 2, 1, 2};
    Lcg g{seed};
    Bytes b;
    while (b.size() < n) {
        unsigned k = g.next() % 8;
        b.insert(b.end(), ops[k], ops[k] + op_len[k]);
        for (unsigned i = g.next() % 3; i > 0; --i) b.push_back(static_cast<uint8_t>(g.next() & 0x1F));
    }
    b.resize(n);
    return b;
}

// A 640 x 480 picture of 8-bit pixels: bands, a gradient and a few shapes.
Bytes bitmap_like() {
    Bytes b(640 * 480);
    for (unsigned y = 0; y < 480; ++y)
        for (unsigned x = 0; x < 640; ++x) {
            unsigned v = (y / 40) * 16 + x / 80;
            if ((x - 320) * (x - 320) + (y - 240) * (y - 240) < 100 * 100) v = 200 + (x + y) % 7;
            b[y * 640 + x] = static_cast<uint8_t>(v);
        }
    return b;
}

// ---- in-process decoder and lhasa ----

Bytes decode_with_decoder(const Bytes& stream, size_t original, Lh5Status* status) {
    static Lh5Decoder d;
    decode_start(d, stream.data(), stream.size(), static_cast<uint32_t>(stream.size()));
    std::vector<uint8_t> window(kLh5Window);
    Bytes out;
    *status = Lh5Status::ok;
    for (size_t left = original; left > 0;) {
        unsigned n = left < kLh5Window ? static_cast<unsigned>(left) : kLh5Window;
        *status = decode_chunk(d, window.data(), n);
        if (*status != Lh5Status::ok) break;
        out.insert(out.end(), window.begin(), window.begin() + n);
        left -= n;
    }
    return out;
}

// A one-record archive around the stream, as any LHA reader takes it.
Bytes archive_of(const Bytes& stream, const Bytes& original, const std::string& name) {
    Bytes a(27 + name.size(), 0);
    a[0] = static_cast<uint8_t>(25 + name.size());
    memcpy(&a[2], "-lh5-", 5);
    put32(&a[7], static_cast<uint32_t>(stream.size()));
    put32(&a[11], static_cast<uint32_t>(original.size()));
    a[19] = 0x20;
    a[20] = 0x01;
    a[21] = static_cast<uint8_t>(name.size());
    memcpy(&a[22], name.data(), name.size());
    put16(&a[22 + name.size()], crc16(original.data(), original.size()));
    a[24 + name.size()] = 0x20;
    unsigned sum = 0;
    for (size_t i = 2; i < a.size(); ++i) sum += a[i];
    a[1] = static_cast<uint8_t>(sum);
    append(a, stream);
    a.push_back(0);
    return a;
}

// ---- tests ----

// Bits, most significant first, packed into bytes; a last partial byte is dropped.
struct BitString {
    std::string bits;
    BitString& put(unsigned n, unsigned v) {
        for (unsigned i = n; i > 0; --i) bits += (v >> (i - 1) & 1) ? '1' : '0';
        return *this;
    }
    Bytes bytes() const {
        Bytes b(bits.size() / 8);
        for (size_t i = 0; i < b.size(); ++i)
            for (int k = 0; k < 8; ++k) b[i] = static_cast<uint8_t>(b[i] << 1 | (bits[i * 8 + k] - '0'));
        return b;
    }
};

// A run of one byte: a literal, then copies of 256 at distance value 0 and a
// shorter last copy; the whole stream, bit for bit, worked out by hand.
TEST(Lh5Encoder, RunOfOneByteExactStream) {
    struct Case {
        const char* what;
        unsigned copies;  // of 256
        unsigned last;    // length of the last copy
        Bytes want;
    };
    std::vector<Case> cases;
    {
        // Lengths: 'a' and the last copy 2 bits, 509 (copy of 256) 1 bit.
        // Code-length code: symbol 2 (zero run of 20 or more) 1 bit, 3 (length
        // 1) and 4 (length 2) 2 bits, sent as 0 0 1 | 2 bits 0 | 2 2.
        BitString b;
        b.put(16, 5);
        b.put(5, 5).put(3, 0).put(3, 0).put(3, 1).put(2, 0).put(3, 2).put(3, 2);
        b.put(9, 510);
        b.put(1, 0).put(9, 97 - 20).put(2, 3);   // 97 zeros, 'a'
        b.put(1, 0).put(9, 386 - 20).put(2, 3);  // 386 zeros, 484
        b.put(1, 0).put(9, 24 - 20).put(2, 2);   // 24 zeros, 509
        b.put(4, 0).put(4, 0);                   // one position symbol: 0
        b.put(2, 2).put(1, 0).put(1, 0).put(1, 0).put(2, 3);
        b.put(7, 0);
        cases.push_back({"1000 bytes", 3, 231, b.bytes()});
    }
    {
        // The last copy (236 = symbol 489) leaves exactly 19 zero lengths
        // before 509: sent as symbols 0 and 1 and 4 bits 15. Code-length
        // frequencies 1 1 2 1 2 give lengths 3 3 2 2 2 through two ties.
        BitString b;
        b.put(16, 5);
        b.put(5, 5).put(3, 3).put(3, 3).put(3, 2).put(2, 0).put(3, 2).put(3, 2);
        b.put(9, 510);
        b.put(2, 0).put(9, 97 - 20).put(2, 2);   // 97 zeros, 'a'
        b.put(2, 0).put(9, 391 - 20).put(2, 2);  // 391 zeros, 489
        b.put(3, 6).put(3, 7).put(4, 15);        // 19 zeros
        b.put(2, 1);                             // 509
        b.put(4, 0).put(4, 0);
        b.put(2, 2).put(1, 0).put(1, 0).put(1, 0).put(2, 3);
        b.put(7, 0);
        cases.push_back({"1005 bytes", 3, 236, b.bytes()});
    }
    {
        // Nine copies of 256 end the block on a byte boundary: the seven flush
        // bits then complete no byte.
        BitString b;
        b.put(16, 11);
        b.put(5, 5).put(3, 0).put(3, 0).put(3, 1).put(2, 0).put(3, 2).put(3, 2);
        b.put(9, 510);
        b.put(1, 0).put(9, 97 - 20).put(2, 3);
        b.put(1, 0).put(9, 386 - 20).put(2, 3);
        b.put(1, 0).put(9, 24 - 20).put(2, 2);
        b.put(4, 0).put(4, 0);
        b.put(2, 2);
        for (int i = 0; i < 9; ++i) b.put(1, 0);
        b.put(2, 3);
        EXPECT_EQ(b.bits.size() % 8, 0u);
        b.put(7, 0);
        cases.push_back({"2536 bytes", 9, 231, b.bytes()});
    }
    for (const Case& c : cases) {
        Bytes in = run_of('a', 1 + 256 * c.copies + c.last);
        Encoded e = encode(in);
        ASSERT_FALSE(e.s.abandoned) << c.what;
        EXPECT_EQ(e.out, c.want) << c.what;
        EXPECT_EQ(e.s.packed_count, c.want.size()) << c.what;
        EXPECT_EQ(e.s.original_count, in.size()) << c.what;
        EXPECT_EQ(e.s.input_pos, in.size()) << c.what;
        EXPECT_EQ(e.s.crc, crc16(in.data(), in.size())) << c.what;
        EXPECT_EQ(e.err, "") << c.what;
    }
}

// Literal or copy at each step, decided against the match one byte further on.
TEST(Lh5Encoder, LazyParseByOne) {
    // Runs of distinct bytes keep the parts apart: a run codes as a literal
    // and one copy at distance value 0.
    auto sep = [](uint8_t b) { return run_of(b, 30); };
    auto sep_tokens = [](uint8_t b) { return std::vector<Token>{lit(b), copy(29, 0)}; };
    struct Case {
        const char* what;
        std::vector<Bytes> parts;
        std::vector<Token> tail;  // tokens after the last separator
    } cases[] = {
        {"longer match one further makes a literal",
         {text_of("abc"), sep('1'), text_of("bcde"), sep('2'), text_of("abcde"), sep('3')},
         {lit('a'), copy(4, 68 - 33 - 1)}},
        {"equal match one further keeps the copy of 3",
         {text_of("abc"), sep('1'), text_of("bcd"), sep('2'), text_of("abcd"), sep('3')},
         {copy(3, 66 - 0 - 1), lit('d')}},
        {"two equal bytes are never a copy",
         {text_of("ab"), sep('1'), text_of("ab"), sep('2'), text_of("ab"), sep('3')},
         {lit('a'), lit('b')}},
    };
    for (const Case& c : cases) {
        Bytes in;
        for (const Bytes& part : c.parts) append(in, part);
        Encoded e = encode(in);
        ASSERT_FALSE(e.s.abandoned) << c.what;
        Parsed p = parse(e.out, in.size());
        ASSERT_TRUE(p.ok) << c.what << ": " << p.error;
        EXPECT_EQ(p.data, in) << c.what;
        std::vector<Token> t = all_tokens(p);
        // The last two parts: the piece under test, then the third separator.
        std::vector<Token> want = c.tail;
        for (const Token& s : sep_tokens('3')) want.push_back(s);
        ASSERT_GE(t.size(), want.size()) << c.what;
        std::vector<Token> got(t.end() - static_cast<long>(want.size()), t.end());
        EXPECT_EQ(got, want) << c.what << "\n got  " << show(got) << "\n want " << show(want);
    }
}

TEST(Lh5Encoder, EmptyAndTinyInputsAbandon) {
    struct Case {
        size_t size;
        size_t written;  // bytes out before the first refused byte
    } cases[] = {{0, 0}, {1, 1}, {2, 2}};
    for (const Case& c : cases) {
        Bytes in = text_like(c.size, 3);
        Encoded e = encode(in);
        EXPECT_TRUE(e.s.abandoned) << c.size;
        EXPECT_EQ(e.out.size(), c.written) << c.size;
        EXPECT_EQ(e.s.packed_count, c.written) << c.size;
        EXPECT_EQ(e.s.original_count, c.size) << c.size;
    }
}

// A byte is refused only when the output has caught up with the input read:
// a stream exactly as long as its input is still kept.
TEST(Lh5Encoder, StreamAsLongAsItsInputIsKept) {
    Bytes base = random_bytes(3000, 5);
    bool found = false;
    for (size_t zeros = 0; zeros < 200 && !found; ++zeros) {
        Bytes in = base;
        append(in, run_of(0, zeros));
        Encoded e = encode(in);
        if (e.s.abandoned) continue;
        found = true;
        // The first kept length: one zero less was refused, and one zero more
        // costs no whole byte, so the stream fills the input exactly.
        EXPECT_EQ(e.s.packed_count, e.s.original_count);
        EXPECT_EQ(e.out.size(), in.size());
        Parsed p = parse(e.out, in.size());
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.data, in);
    }
    EXPECT_TRUE(found);
}

// Random data gives up once the output catches up; the input is read in the
// window's pieces, so the count read is 8448 plus whole slides.
TEST(Lh5Encoder, RandomDataAbandonsAfterWholePieces) {
    Bytes in = random_bytes(200000, 11);
    Encoded e = encode(in, true);
    ASSERT_TRUE(e.s.abandoned);
    EXPECT_EQ(e.s.packed_count, e.s.original_count);
    EXPECT_EQ(e.out.size(), e.s.packed_count);
    ASSERT_GE(e.s.original_count, 8448u);
    EXPECT_EQ((e.s.original_count - 8448) % 8192, 0u);
    EXPECT_LT(e.s.original_count, in.size());
    EXPECT_EQ(e.s.input_pos, e.s.original_count);
    EXPECT_EQ(e.s.crc, crc16(in.data(), e.s.original_count));
    // One dot per slide: the first piece, then one slide per further piece read.
    EXPECT_EQ(e.dots, std::string((e.s.original_count - 8448) / 8192, '.'));
}

TEST(Lh5Encoder, DotOncePerSlide) {
    struct Case {
        size_t size;
        bool verbose;
        const char* dots;
    } cases[] = {{8191, true, ""}, {8192, true, "."}, {8193, true, "."}, {16383, true, "."},
                 {16384, true, ".."}, {40000, true, "...."}, {40000, false, ""}};
    for (const Case& c : cases) {
        Encoded e = encode(text_like(c.size, 9), c.verbose);
        EXPECT_FALSE(e.s.abandoned) << c.size;
        EXPECT_EQ(e.dots, c.dots) << c.size;
    }
}

// A block holding only copies of 256 at one distance sends the one-symbol
// headers and codes each item with no bits at all.
TEST(Lh5Encoder, SingleSymbolBlock) {
    // Block one: 18 distinct bytes, "ab" and 5228 copies of 256 at distance
    // value 1 fill 656 groups of eight items to exactly 16360 bytes, the
    // buffer's limit: the next item starts block two.
    const unsigned first_block = 656 * 8;
    const unsigned copies = 5328;
    Bytes in;
    for (uint8_t b = 1; b <= 18; ++b) in.push_back(b);
    for (unsigned i = 0; i < 2 + 256 * copies; ++i) in.push_back(i % 2 ? 'b' : 'a');
    Encoded e = encode(in);
    ASSERT_FALSE(e.s.abandoned);
    Parsed p = parse(e.out, in.size());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.data, in);
    ASSERT_EQ(p.blocks.size(), 2u);
    EXPECT_EQ(p.blocks[0].size, first_block);
    const Block& b = p.blocks[1];
    EXPECT_EQ(b.size, 20 + copies - first_block);
    EXPECT_EQ(b.t_single, 0);
    EXPECT_EQ(b.c_single, 509);
    EXPECT_EQ(b.p_single, 1);
    // The last block is 16 + 5 + 5 + 9 + 9 + 4 + 4 bits; then only the flush.
    size_t second_start = p.bits_used - 52;
    BitIn in_bits{e.out, second_start};
    EXPECT_EQ(in_bits.get(16), b.size);
    EXPECT_EQ(in_bits.get(28), 509u);
    EXPECT_EQ(in_bits.get(8), 1u);
    EXPECT_EQ(e.out.size(), (p.bits_used + 7) / 8);
}

// Code lengths above 16: one "17" per adjustment step, and the limited code
// still fills the code space. Frequencies 1, 1, 2, 3, 5, ... build a chain.
TEST(Lh5Encoder, LengthLimiterOnFibonacciFrequencies) {
    struct Case {
        unsigned symbols;
        const char* err;
        std::vector<uint8_t> lengths;  // by rising frequency
    } cases[] = {
        // Depths 17, 17, 16, 15 ... 1: one step moves a leaf from 15 to 16.
        {18, "17", {16, 16, 16, 16, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        // Depths 18, 18, 17, 16, 15 ... 1: two steps.
        {19, "1717", {16, 16, 16, 16, 15, 15, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        // Symbols spread over the alphabet, most frequent first.
        std::vector<uint16_t> freq(2 * 510 - 1, 0);
        std::vector<unsigned> sym(c.symbols);
        uint16_t a = 1, b = 1;
        for (unsigned i = 0; i < c.symbols; ++i) {
            sym[i] = 500 - 27 * i;
            freq[sym[i]] = a;
            uint16_t nx = static_cast<uint16_t>(a + b);
            a = b;
            b = nx;
        }
        std::vector<uint8_t> len(510, 0xFF);
        std::vector<uint16_t> code(510, 0);
        testing::internal::CaptureStderr();
        unsigned root = lh5_make_tree(510, freq.data(), len.data(), code.data(), print_encode_mark);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_GE(root, 510u);
        for (unsigned i = 0; i < c.symbols; ++i) EXPECT_EQ(len[sym[i]], c.lengths[i]) << c.symbols << " " << i;
        // Codes are canonical: rising with the symbol within one length, and
        // no code a prefix of another (the lengths fill the space exactly).
        for (unsigned i = 0; i < 510; ++i) {
            if (len[i] == 0) continue;
            for (unsigned j = i + 1; j < 510; ++j) {
                if (len[j] == 0) continue;
                unsigned short_len = len[i] < len[j] ? len[i] : len[j];
                unsigned ci = code[i] >> (len[i] - short_len), cj = code[j] >> (len[j] - short_len);
                EXPECT_NE(ci, cj) << i << " " << j;
                if (len[i] == len[j]) {
                    EXPECT_LT(code[i], code[j]);
                }
            }
        }
    }
}

// Equal frequencies: the heap keeps the left child unless it is strictly
// heavier, and the first leaves taken get the longest codes.
TEST(Lh5Encoder, MakeTreeTiesAndDegenerateCodes) {
    struct Case {
        std::vector<uint16_t> freq;
        unsigned root;  // 510 and up: an inner node
        std::vector<uint8_t> lengths;
    } cases[] = {
        {{1, 1, 1}, 4, {2, 1, 2}},
        {{2, 1, 1, 2}, 6, {1, 3, 3, 2}},
        {{5, 0, 3, 0, 1, 1}, 8, {1, 0, 2, 0, 3, 3}},
        {{0, 0, 7}, 2, {0, 0, 0}},
        {{0, 0, 0}, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        unsigned n = static_cast<unsigned>(c.freq.size());
        std::vector<uint16_t> freq(2 * n - 1, 0);
        std::copy(c.freq.begin(), c.freq.end(), freq.begin());
        std::vector<uint8_t> len(n, 0xFF);
        std::vector<uint16_t> code(n, 0xFFFF);
        unsigned root = lh5_make_tree(n, freq.data(), len.data(), code.data());
        EXPECT_EQ(root, c.root);
        EXPECT_EQ(len, c.lengths);
        if (root < n) {
            EXPECT_EQ(code[root], 0);
        }
    }
}

// The limiter inside the encoder: a block whose symbols have the frequencies
// 1, 1, 2, ..., 2584 prints one "17" and codes with lengths up to 16.
TEST(Lh5Encoder, LengthLimiterInABlock) {
    // Block one: a run (a literal and 5223 copies of 256), then the primer: 31
    // distinct bytes and one copy of 256 of them. 657 groups of eight items
    // fill the buffer to 16361 bytes, so block two starts after the primer.
    Bytes in = run_of('a', 1 + 256 * 5223);
    Bytes period;
    for (unsigned i = 0; i < 31; ++i) period.push_back(static_cast<uint8_t>(100 + i));
    auto periodic = [&](unsigned phase, unsigned n) {
        Bytes b;
        for (unsigned i = 0; i < n; ++i) b.push_back(period[(phase + i) % 31]);
        return b;
    };
    append(in, periodic(0, 31 + 256));
    // Block two: 2584 units of one or two literals and 256 bytes of the period
    // at phase (unit mod 31). The 256 bytes copy the same phase 31 units back;
    // a literal never copies, as no unit 31 back ends in the same literal.
    const unsigned units = 2584;
    std::vector<unsigned> fib(17);
    fib[0] = fib[1] = 1;
    for (unsigned i = 2; i < 17; ++i) fib[i] = fib[i - 1] + fib[i - 2];
    // Literal values 200 + i with frequency fib[i]; the most frequent one leads
    // the two-literal units, the others end units, laid out so that a value
    // never ends the unit 31 before it (sorted values at even, then odd places).
    const unsigned two_literal_units = fib[16] - 1;
    std::vector<unsigned> last_pool;
    for (unsigned i = 0; i < 16; ++i)
        for (unsigned k = 0; k < fib[i]; ++k) last_pool.push_back(200 + i);
    last_pool.push_back(216);
    ASSERT_EQ(last_pool.size(), units);
    std::vector<unsigned> order;  // units by phase, then by round
    for (unsigned ph = 0; ph < 31; ++ph)
        for (unsigned u = ph; u < units; u += 31) order.push_back(u);
    std::vector<unsigned> last(units);
    unsigned next = 0;
    for (unsigned parity = 0; parity < 2; ++parity)
        for (unsigned k = parity; k < units; k += 2) last[order[k]] = last_pool[next++];
    for (unsigned u = 31; u < units; ++u) ASSERT_NE(last[u], last[u - 31]) << u;
    for (unsigned u = 0; u < units; ++u) {
        if (u < two_literal_units) in.push_back(216);
        in.push_back(static_cast<uint8_t>(last[u]));
        append(in, periodic(u % 31, 256));
    }

    Encoded e = encode(in);
    ASSERT_FALSE(e.s.abandoned);
    EXPECT_EQ(e.err, "17");
    Parsed p = parse(e.out, in.size());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.data, in);
    ASSERT_EQ(p.blocks.size(), 2u);
    EXPECT_EQ(p.blocks[0].size, 657u * 8);
    const Block& b = p.blocks[1];
    EXPECT_EQ(b.size, units + 4180u);
    // Lengths by rising frequency: 16 for the four rarest, then 14 down to 1
    // for the copy of 256, the most frequent symbol.
    const uint8_t want[17] = {16, 16, 16, 16, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    for (unsigned i = 0; i < 17; ++i) EXPECT_EQ(b.c_len[200 + i], want[i]) << i;
    EXPECT_EQ(b.c_len[509], 1);
    for (unsigned s = 0; s < 510; ++s) {
        if (s != 509 && (s < 200 || s > 216)) {
            EXPECT_EQ(b.c_len[s], 0) << s;
        }
    }
}

// Each packing starts from a cleared window: the choice between equal matches
// at the end of a short input looks past its end, so what an earlier packing
// left there must not show.
TEST(Lh5Encoder, WindowClearedForEachInput) {
    Bytes x = run_of('z', 40);
    append(x, text_of("abcP"));
    append(x, run_of('y', 40));
    append(x, text_of("abcQ"));
    append(x, run_of('x', 40));
    append(x, text_of("abc"));
    Encoded fresh = encode(x);
    ASSERT_FALSE(fresh.s.abandoned);
    Bytes y = x;
    append(y, text_of("PPPPPPPP"));
    append(y, random_bytes(500, 2));
    encode(y);
    Encoded again = encode(x);
    EXPECT_EQ(again.out, fresh.out);
    // With zeros past the end, the last "abc" copies the latest one.
    Parsed p = parse(fresh.out, x.size());
    ASSERT_TRUE(p.ok) << p.error;
    std::vector<Token> t = all_tokens(p);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), copy(3, 128 - 84 - 1)) << show(t);
}

// Sizes decide whether a module fits, so they are pinned: the packed size and
// the CRC of the stream for inputs whose parse leans on the trie's shortcut
// and percolation. The values come from a plain first implementation of the
// algorithm, which this one matches bit for bit.
TEST(Lh5Encoder, PinnedSizesAndStreams) {
    struct Case {
        const char* name;
        Bytes data;
        uint32_t packed;
        uint16_t crc;
    } cases[] = {
        {"text", text_like(200000, 21), 32526, 0x3C15},
        {"code", code_like(200000, 22), 108084, 0x60C6},
        {"bitmap", bitmap_like(), 2760, 0x402F},
    };
    for (const Case& c : cases) {
        Encoded e = encode(c.data);
        ASSERT_FALSE(e.s.abandoned) << c.name;
        EXPECT_EQ(e.s.packed_count, c.packed) << c.name;
        EXPECT_EQ(crc16(e.out.data(), e.out.size()), c.crc) << c.name;
    }
}

// The streams decode to their input, token by token, with the in-process
// decoder and with lhasa.
TEST(Lh5EncoderInterop, DecodersRestoreTheInput) {
    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"text8191", text_like(8191, 1)},
        {"text8192", text_like(8192, 1)},
        {"text8193", text_like(8193, 1)},
        {"text", text_like(300000, 2)},
        {"code", code_like(300000, 3)},
        {"bitmap", bitmap_like()},
        {"periodic", [] {
             Bytes b(100000);
             for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 % 13);
             return b;
         }()},
        {"runs", [] {
             Lcg g{4};
             Bytes b;
             while (b.size() < 200000) append(b, run_of(static_cast<uint8_t>(g.next()), 1 + g.next() % 700));
             return b;
         }()},
        // Past the end the window holds zeros: copies must still stop at the end.
        {"zeros", run_of(0, 50000)},
        {"text_then_zeros", [] {
             Bytes b = text_like(30000, 8);
             append(b, run_of(0, 3000));
             return b;
         }()},
        {"mixed", [] {
             Bytes b = text_like(20000, 5);
             append(b, random_bytes(3000, 6));
             append(b, code_like(20000, 7));
             append(b, run_of(0xFF, 20000));
             append(b, text_like(20000, 5));
             return b;
         }()},
    };
    e2e::Scratch dir;
    for (const Case& c : cases) {
        Encoded e = encode(c.data);
        ASSERT_FALSE(e.s.abandoned) << c.name;
        EXPECT_LT(e.out.size(), c.data.size()) << c.name;
        EXPECT_EQ(e.err, "") << c.name;
        Parsed p = parse(e.out, c.data.size());
        EXPECT_TRUE(p.ok) << c.name << ": " << p.error;
        EXPECT_EQ(p.data, c.data) << c.name;
        Lh5Status status;
        EXPECT_EQ(decode_with_decoder(e.out, c.data.size(), &status), c.data) << c.name;
        EXPECT_EQ(status, Lh5Status::ok) << c.name;

        std::string archive = std::string(c.name) + ".lzh";
        dir.write(archive, archive_of(e.out, c.data, c.name));
        e2e::Invocation inv;
        inv.program = "/usr/bin/lhasa";
        inv.args = {"xq", archive};
        inv.cwd = dir.path;
        e2e::Output o = e2e::run(inv);
        EXPECT_EQ(o.code, 0) << c.name << ": " << o.out << o.err;
        ASSERT_TRUE(dir.exists(c.name)) << c.name;
        EXPECT_EQ(dir.read(c.name), c.data) << c.name;
    }
}

}  // namespace
