/*
 * Feeds hand-built LH5 blocks to the decoder and checks the bytes or the status that come back. A
 * test fills Block objects with items and code lengths, write_block turns them into bits in a
 * BitWriter, and the packed bytes go through decode_start and then decode_chunk, one window at a
 * time. For valid streams the reference is expand, which works out the same items without the
 * decoder. The malformed cases instead set counts, lengths or raw tokens that break one rule and
 * compare only the status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lh5/lh5_decoder.h"
#include "lh5_stream.h"

using namespace lh5t;

namespace {

struct Decoded {
    Lh5Status status = Lh5Status::ok;
    Bytes out;
};

// Decodes as unpacking does: chunks of at most 8192 bytes into one window buffer.
Decoded decode_all(const Bytes& packed, size_t original, uint32_t packed_size) {
    Decoded r;
    // One decoder serves all calls, so decode_start has to clear whatever the previous stream
    // left, including one that ended in an error.
    static Lh5Decoder d;
    uint8_t window[kLh5Window] = {};
    decode_start(d, packed.data(), packed.size(), packed_size);
    while (r.out.size() < original) {
        unsigned n = static_cast<unsigned>(std::min<size_t>(original - r.out.size(), kLh5Window));
        r.status = decode_chunk(d, window, n);
        if (r.status != Lh5Status::ok) break;
        // Each chunk is written from the start of the window, so its bytes must be saved before
        // the next call overwrites them. A failed chunk is never appended: out then holds just the
        // complete chunks before it.
        r.out.insert(r.out.end(), window, window + n);
    }
    return r;
}

Decoded decode_blocks(const std::vector<Block>& blocks, size_t original) {
    BitWriter w;
    for (const Block& b : blocks) write_block(w, b);
    Bytes packed = w.finish();
    return decode_all(packed, original, static_cast<uint32_t>(packed.size()));
}

std::vector<Item> all_items(const std::vector<Block>& blocks) {
    std::vector<Item> all;
    for (const Block& b : blocks) all.insert(all.end(), b.items.begin(), b.items.end());
    return all;
}

void expect_round_trip(const std::vector<Block>& blocks) {
    // The expanded size also tells the decoder where to stop, since decode_all asks for exactly
    // that many bytes.
    Bytes want = expand(all_items(blocks));
    Decoded got = decode_blocks(blocks, want.size());
    ASSERT_EQ(got.status, Lh5Status::ok);
    ASSERT_EQ(got.out.size(), want.size());
    EXPECT_TRUE(got.out == want);
}

Block literal_block(const std::string& text) {
    Block b;
    // The cast keeps a char above 127 from turning negative and becoming a huge symbol number.
    for (char c : text) b.items.push_back(lit(static_cast<uint8_t>(c)));
    fit_codes(b, 0, 0);
    return b;
}

unsigned max_len(const Lengths& l) { return l.empty() ? 0 : *std::max_element(l.begin(), l.end()); }

}  // namespace

TEST(Lh5DecoderBlocks, SingleSymbolBlockRepeatsItsByteAndTakesNoBits) {
    Block run;
    run.char_single = 'A';
    run.pos_single = 0;
    run.items.assign(5000, lit('A'));
    // A block sent after it is read correctly only if the 5000 symbols took no bits.
    Block next = literal_block("after the run");
    BitWriter w;
    write_block(w, run);
    // 16 bits of block size, then a zero count and the lone symbol for each of three codes: 5 + 5,
    // 9 + 9 and 4 + 4, which makes 52.
    EXPECT_EQ(w.out.size() * 8 + static_cast<size_t>(w.pending), 52u);  // the header alone
    expect_round_trip({run, next});
}

TEST(Lh5DecoderBlocks, SingleSymbolCopiesWithDistanceZeroRepeatTheLastByte) {
    Block first;
    first.char_single = 'x';
    first.pos_single = 0;
    // The copies need one byte to repeat, and a one-symbol code cannot hold both a literal and a
    // copy, so the literal gets its own block.
    first.items = {lit('x')};
    Block copies;
    copies.char_single = 509;  // copy length 256
    copies.pos_single = 0;
    copies.items.assign(40, copy(256, 0));
    expect_round_trip({first, copies});
    // The 10241 bytes take two chunks. After 1 + 31 * 256 = 7937 bytes the next copy puts 255
    // bytes in the first chunk and its last byte in the second.
    EXPECT_EQ(expand(all_items({first, copies})), Bytes(1 + 40 * 256, 'x'));
}

TEST(Lh5DecoderBlocks, CodeLengthCodeWithOneSymbol) {
    // Code-length symbol 10 alone: every one of the 256 lengths is 8, taking no bits.
    Block b;
    b.lens_single = 10;
    b.char_len.assign(510, 0);
    // A length is sent as symbol length + 2, hence 10 for 8. 256 codes of 8 bits fill the code
    // space exactly, so the block is valid.
    std::fill(b.char_len.begin(), b.char_len.begin() + 256, 8);
    b.pos_single = 0;
    Rng rng(3);
    for (int i = 0; i < 1000; ++i) b.items.push_back(lit(rng.below(256)));
    BitWriter w;
    write_block(w, b);
    // 16 + 5 + 5 + 9 + 4 + 4 header bits, then 8 bits per literal.
    EXPECT_EQ(w.finish().size(), (43u + 8000 + 7) / 8);
    expect_round_trip({b});
}

TEST(Lh5DecoderBlocks, CodesLongerThanTheTables) {
    Block b;
    Rng rng(7);
    std::vector<unsigned> syms;
    for (unsigned c = 'a'; c <= 'm'; ++c) syms.push_back(c);
    for (unsigned s : {256u, 300u, 400u, 509u}) syms.push_back(s);
    b.items = {lit('a'), lit('b')};
    unsigned produced = 2;
    for (int i = 0; i < 3000; ++i) {
        unsigned s = syms[rng.below(static_cast<uint32_t>(syms.size()))];
        if (s < 256) {
            b.items.push_back(lit(s));
            ++produced;
        } else {
            unsigned bits = rng.below(14);
            // Drawing the bit count first gives the 14 position symbols equal odds, where uniform
            // distances would rarely use the small ones. With bits = 3 the value is 4 plus two
            // random bits, so 4 to 7.
            unsigned d = bits == 0 ? 0 : (1u << (bits - 1)) | (rng.next() & ((1u << (bits - 1)) - 1));
            // Value 0 means the byte just produced, so the farthest valid value is one less than
            // the bytes available, and never above 8191.
            d = std::min(d, std::min(produced, 8192u) - 1);
            b.items.push_back(copy(s - 253, d));
            produced += s - 253;
        }
    }
    b.char_len = chain_lengths(510, syms, 16);      // lengths 1 to 16
    b.pos_len = chain_lengths(14, all_symbols(14), 13);  // lengths 1 to 13
    b.lens_len = chain_lengths(19, all_symbols(19), 10);  // lengths 1 to 14
    // These stop the test if the chains come out short, as a round trip over short codes would
    // pass without reaching the long ones. A code-length length of 7 or more also needs the unary
    // extension after its 3-bit field.
    ASSERT_EQ(max_len(b.char_len), 16u);
    ASSERT_GT(max_len(b.pos_len), 8u);
    ASSERT_GE(max_len(b.lens_len), 7u);
    expect_round_trip({b});
}

TEST(Lh5DecoderBlocks, CopyRunsAcrossTheEndOfAChunk) {
    Block b;
    Rng rng(11);
    for (int i = 0; i < 8182; ++i) b.items.push_back(lit('a' + rng.below(26)));
    // 8182 literals leave room for 10 of the 256 bytes. The source wraps too: the second chunk
    // starts reading at window index 8092 and returns to index 0 after 100 bytes.
    b.items.push_back(copy(256, 99));
    for (int i = 0; i < 100; ++i) b.items.push_back(lit('0' + rng.below(10)));
    fit_codes(b, 0, 0);
    Bytes want = expand(b.items);
    BitWriter w;
    write_block(w, b);
    Bytes packed = w.finish();

    Lh5Decoder d;
    uint8_t window[kLh5Window];
    decode_start(d, packed.data(), packed.size(), static_cast<uint32_t>(packed.size()));
    ASSERT_EQ(decode_chunk(d, window, kLh5Window), Lh5Status::ok);
    EXPECT_TRUE(std::equal(window, window + kLh5Window, want.begin()));  // 10 copied bytes end it
    unsigned rest = static_cast<unsigned>(want.size() - kLh5Window);
    // The same decoder and window must be passed again, because the unfinished copy and the bytes
    // it reads carry over from the first call.
    ASSERT_EQ(decode_chunk(d, window, rest), Lh5Status::ok);
    EXPECT_TRUE(std::equal(window, window + rest, want.begin() + kLh5Window));  // 246 start it
}

TEST(Lh5DecoderBlocks, ManyBlocksOfRandomItemsAcrossTheWindow) {
    Rng rng(5);
    std::vector<Block> blocks;
    size_t produced = 0;
    for (int k = 0; k < 6; ++k) {
        Block b;
        b.items = random_items(rng, 1500 + rng.below(3000), produced);
        produced += expanded_size(b.items);
        // Over six blocks the two arguments take all four pairings of zero and nonzero.
        fit_codes(b, k % 2 ? 7 : 0, k % 3 ? 12 : 0);
        blocks.push_back(b);
    }
    ASSERT_GT(produced, 5 * kLh5Window);
    expect_round_trip(blocks);
}

TEST(Lh5DecoderBlocks, ZeroBitsFollowTheLastPackedByte) {
    // All 256 literals at 8 bits: symbol 0 is code 0, so bits past the data decode as zero bytes.
    Block b;
    b.lens_single = 10;
    b.char_len.assign(510, 0);
    std::fill(b.char_len.begin(), b.char_len.begin() + 256, 8);
    b.pos_single = 0;
    for (unsigned i = 1; i <= 100; ++i) b.items.push_back(lit(i));
    BitWriter w;
    write_block(w, b);
    Bytes packed = w.finish();
    const size_t kept = 50;  // the header's 43 bits and part of the literals
    Bytes zeroed(packed.size(), 0);
    std::copy(packed.begin(), packed.begin() + kept, zeroed.begin());
    Bytes want(100);
    for (size_t i = 0; i < 100; ++i) {
        // Literal i starts at bit 43 + 8 * i, which is always bit 3 of a byte, so its code spans
        // two bytes. The 50 kept bytes hold 357 literal bits: 44 whole literals and 5 bits of the
        // next. That one, 45 or 00101101, becomes 00101000, which is 40, and the later ones become
        // 0.
        size_t bit = 43 + 8 * i;
        unsigned hi = zeroed[bit / 8], lo = bit / 8 + 1 < zeroed.size() ? zeroed[bit / 8 + 1] : 0;
        want[i] = static_cast<uint8_t>((hi << 8 | lo) >> (8 - bit % 8));
    }
    // Makes sure the cut changes the result; otherwise a decoder that read on past it would pass
    // as well.
    ASSERT_NE(want[99], 100);

    Decoded by_count = decode_all(packed, 100, kept);  // the packed size ends the data
    ASSERT_EQ(by_count.status, Lh5Status::ok);
    EXPECT_EQ(by_count.out, want);
    Bytes cut(packed.begin(), packed.begin() + kept);  // the buffer ends before the packed size
    Decoded by_end = decode_all(cut, 100, static_cast<uint32_t>(packed.size()));
    ASSERT_EQ(by_end.status, Lh5Status::ok);
    EXPECT_EQ(by_end.out, want);
}

TEST(Lh5DecoderMalformed, TablesAndCounts) {
    // Builds a block from a few character lengths, with a one-symbol position code that is valid.
    // The literal 0 need not have a code when the header is meant to be rejected.
    auto with_c = [](std::vector<std::pair<unsigned, uint8_t>> lens) {
        Block b;
        b.char_len.assign(510, 0);
        for (auto [s, l] : lens) b.char_len[s] = l;
        b.pos_single = 0;
        b.items = {lit(0)};
        return b;
    };
    struct Case {
        const char* what;
        Block block;
        Lh5Status want;
    };
    std::vector<Case> cases;
    cases.push_back({"one symbol of length 1 fills half the space", with_c({{'a', 1}}), Lh5Status::bad_table});
    // Four times 32768 is 131072, which is 0 in 16 bits, just as the 65536 of a complete code is.
    // A check of the wrapped sum alone would accept this table.
    cases.push_back({"four symbols of length 1: the 16-bit sum wraps to 0",
                     with_c({{'a', 1}, {'b', 1}, {'c', 1}, {'d', 1}}), Lh5Status::bad_table});
    {
        Block b = with_c({});
        // A nonzero count makes the decoder read lengths; a count of 0 would announce a one-symbol
        // code instead.
        b.char_count = 5;  // five lengths, all 0
        cases.push_back({"a code without any length", b, Lh5Status::bad_table});
    }
    {
        // Two lengths of 1 make a complete character code, so only the position code is at fault.
        Block b = with_c({{0, 1}, {1, 1}});
        b.pos_single = -1;
        b.pos_len = Lengths(14, 0);
        b.pos_len[3] = 2;
        cases.push_back({"incomplete position code", b, Lh5Status::bad_table});
    }
    {
        Block b = with_c({{0, 1}, {1, 1}});
        b.lens_len = chain_lengths(19, all_symbols(19), 0);
        // Symbol 18 stands for length 16, which this block does not use, so dropping it leaves a
        // gap in the code but the lengths can still be written.
        b.lens_len[18] = 0;
        cases.push_back({"incomplete code-length code", b, Lh5Status::bad_table});
    }
    {
        Block b = with_c({{0, 1}, {1, 1}});
        b.lens_len = chain_lengths(19, all_symbols(19), 0);
        b.lens_count = 20;
        cases.push_back({"code-length count 20", b, Lh5Status::bad_counts});
    }
    {
        Block b = with_c({{0, 1}, {1, 1}});
        b.pos_single = -1;
        b.pos_len = chain_lengths(14, all_symbols(14), 0);
        b.pos_count = 15;
        cases.push_back({"position count 15", b, Lh5Status::bad_counts});
    }
    {
        Block b = with_c({{0, 1}, {1, 1}});
        b.char_count = 511;
        cases.push_back({"character/length count 511", b, Lh5Status::bad_counts});
    }
    {
        Block b = with_c({});
        b.char_count = 510;
        // A token is a code-length symbol, the number of extra bits and their value. Symbol 3 is a
        // length of 1, and symbol 2 is a run of 20 plus its 9-bit value, here 20 + 509 = 529.
        b.tokens = {{3, 0, 0}, {3, 0, 0}, {2, 9, 509}};  // 2 lengths, then 529 zeros
        cases.push_back({"zero run past 510", b, Lh5Status::bad_counts});
    }
    {
        Block b = with_c({{0, 1}, {1, 1}});
        b.char_count = 510;
        b.tokens = {{3, 0, 0}, {3, 0, 0}, {2, 9, 488}};  // 2 + 508 = 510 exactly
        cases.push_back({"zero run ending at 510", b, Lh5Status::ok});
    }
    {
        Block b = with_c({{'a', 1}, {509, 1}});  // the count is 510
        b.items = {lit('a'), copy(256, 0)};
        cases.push_back({"character/length count 510", b, Lh5Status::ok});
    }
    {
        Block b = with_c({{0, 1}, {1, 1}});
        b.lens_len = chain_lengths(19, all_symbols(19), 0);
        // Lengths above 16 are expected as bad_counts, not bad_table, although they upset the
        // code's sum as well.
        b.lens_len[0] = 17;
        cases.push_back({"code-length length 17", b, Lh5Status::bad_counts});
    }
    {
        Block b = with_c({{0, 1}, {1, 1}});
        b.pos_single = -1;
        b.pos_len = chain_lengths(14, all_symbols(14), 0);
        b.pos_len[2] = 20;
        cases.push_back({"position length 20", b, Lh5Status::bad_counts});
    }
    {
        Block b;
        b.char_single = 510;
        b.pos_single = 0;
        cases.push_back({"single character/length symbol 510", b, Lh5Status::bad_counts});
    }
    {
        Block b = with_c({{0, 1}, {1, 1}});
        b.lens_single = 19;
        cases.push_back({"single code-length symbol 19", b, Lh5Status::bad_counts});
    }
    {
        Block b;
        b.char_single = 'a';
        b.pos_single = 14;
        cases.push_back({"single position symbol 14", b, Lh5Status::bad_counts});
    }

    for (const Case& c : cases) {
        // The two valid blocks produce 1 and 257 bytes, so asking for 300 makes the decoder run on
        // past their data and still report ok. Both come after rejected blocks, which also shows
        // that the shared decoder recovers from an error.
        Decoded got = decode_blocks({c.block}, 300);
        EXPECT_EQ(got.status, c.want) << c.what;
    }
}
