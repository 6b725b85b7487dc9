/*
 * Checks the conversion of BMP pictures into the stored OSB and GUI forms, and the way back to a
 * BMP. A stored palette picture has 8 header bytes, the pixel rows from the top down, then "RGB "
 * and the palette; true colour is the whole BMP behind a 4-byte mark. Pictures come from
 * `make_bmp`, pass through `run` or `logo`, and are compared byte by byte or handed to `back`. The
 * converters return 1 for 16 colours, 16 for 256, 24 for true colour and 0 for a refusal.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "content/bitmap_logo.h"
#include "content/osb_bitmap.h"
#include "content_fixtures.h"
#include "platform/console.h"
#include "temp_dir.h"

using namespace content_test;

namespace {

using Convert = int (*)(const Bytes&, const OsbNumbers&, Bytes&);

struct Converted {
    int result;
    Bytes out;
    std::string console;
};

// Captures the console around the call, so a test can check the message of a refusal along with
// the result and the output.
Converted run(Convert f, const Bytes& bmp, OsbNumbers n = {}) {
    Converted c;
    con_capture_begin();
    c.result = f(bmp, n, c.out);
    c.console = con_capture_end();
    return c;
}

// With `no_reserve` true the tests expect the colour indexes to stay as they are, so the round
// trip can be compared byte for byte; with false only the colours can be compared.
Bytes logo(const Bytes& bmp, bool no_reserve) {
    LogoSettings s;
    s.no_reserve = no_reserve;
    Bytes out;
    EXPECT_NE(convert_bitmap_logo(bmp, s, out), 0);
    return out;
}

Bytes back(const Bytes& stored) {
    Bytes out;
    EXPECT_TRUE(convert_back_to_bmp(stored, out));
    return out;
}

// Both names also have a form that works on files; the `Convert` type picks the one that works in
// memory.
const Convert kBoth[] = {convert_osb_bitmap, convert_24bit_bitmap};

const std::string kUnsupported = " !! Unsupport this color mode in OSB (Only 16 or 256 colors) !!\n";

}  // namespace

TEST(OsbBitmap, TwoHundredFiftySixColourRowsAreTheWidth) {
    const std::vector<Colour> table = spread_table(256);
    auto px = [](int x, int y) { return static_cast<uint8_t>(x * 7 + y); };
    Bytes bmp = make_bmp(8, 100, 50, table, px);
    Converted c = run(convert_osb_bitmap, bmp);
    ASSERT_EQ(c.result, 16);
    // 100 x 50 pixels of one byte each, then 4 bytes of "RGB " and 256 entries of 3 bytes, which
    // make the 772.
    ASSERT_EQ(c.out.size(), 8u + 5000 + 772);
    EXPECT_EQ(std::memcmp(c.out.data(), "VKBM", 4), 0);
    EXPECT_EQ(std::memcmp(&c.out[8 + 5000], "RGB ", 4), 0);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(c.out[8 + 100 * y + x], px(x, y));
    for (int i = 0; i < 256; ++i) {
        const uint8_t* e = &c.out[8 + 5000 + 4 + 3 * i];
        // Table entries of a BMP start with blue, but this palette starts with red, hence index 2
        // first. The shift brings 8 bits down to 6, so 252 becomes 63.
        ASSERT_EQ(e[0], table[i][2] >> 2);
        ASSERT_EQ(e[1], table[i][1] >> 2);
        ASSERT_EQ(e[2], table[i][0] >> 2);
    }
}

TEST(OsbBitmap, SixteenColourRows) {
    const std::vector<Colour> table = spread_table(16);
    auto px = [](int x, int y) { return static_cast<uint8_t>((x + 5 * y) % 16); };
    Bytes bmp = make_bmp(4, 12, 3, table, px);
    // OSB: bit planes and a 6-bit palette in blue, green, red order.
    Converted osb = run(convert_osb_bitmap, bmp);
    ASSERT_EQ(osb.result, 1);
    // 12 pixels need 2 bytes in each of 4 planes, so a row has 8 bytes; the trailer is 4 + 16 * 3
    // = 52.
    ASSERT_EQ(osb.out.size(), 8u + 8 * 3 + 52);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(plane_index(&osb.out[8 + 8 * y], 2, x), px(x, y));
    // GUI: the BMP's packed rows (padding included) and an 8-bit palette.
    Converted gui = run(convert_24bit_bitmap, bmp);
    ASSERT_EQ(gui.result, 1);
    // The sizes agree by the choice of width: 12 packed pixels take 6 bytes, padded to 8, the same
    // as the four planes. Size alone cannot tell the two forms apart here.
    ASSERT_EQ(gui.out.size(), osb.out.size());
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(Bytes(&gui.out[8 + 8 * y], &gui.out[16 + 8 * y]), Bytes(&bmp[118 + 8 * (2 - y)], &bmp[126 + 8 * (2 - y)]));
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 3; ++k) {
            // Unlike with 256 colours, the 16-colour palette keeps the blue, green, red order of
            // the BMP, so `k` is the same on both sides.
            ASSERT_EQ(osb.out[8 + 24 + 4 + 3 * i + k], table[i][k] >> 2);
            ASSERT_EQ(gui.out[8 + 24 + 4 + 3 * i + k], table[i][k]);
        }
}

TEST(OsbBitmap, PlacementNumbersReplaceTheMark) {
    OsbNumbers n;
    n.set = true;
    n.first = 120;
    n.second = 80;
    for (Convert f : kBoth) {
        Converted c = run(f, make_bmp(8, 8, 2, spread_table(256), [](int, int) { return 3; }), n);
        ASSERT_EQ(c.result, 16);
        // The two numbers take the place of the 4-byte mark, low byte first (120 is 78 00, 80 is
        // 50 00); width 8 and height 2 stay behind them.
        EXPECT_EQ(Bytes(c.out.begin(), c.out.begin() + 8), (Bytes{0x78, 0x00, 0x50, 0x00, 8, 0, 2, 0}));
    }
}

TEST(OsbBitmap, ShortColourTableReadsAsErased) {
    const std::vector<Colour> table = spread_table(64);
    Bytes bmp = make_bmp(8, 8, 1, table, [](int x, int) { return x; });
    // The pixels start right after the 64 entries, at 310. A reader that took 256 entries for
    // granted would use pixel bytes as colours.
    ASSERT_EQ(le32(&bmp[10]), 54u + 64 * 4);
    struct Case {
        Convert f;
        uint8_t missing;
        int shift;
    } cases[] = {{convert_osb_bitmap, 0x3F, 2}, {convert_24bit_bitmap, 0xFF, 0}};
    for (const Case& k : cases) {
        Converted c = run(k.f, bmp);
        ASSERT_EQ(c.result, 16);
        const uint8_t* pal = &c.out[8 + 8 + 4];
        for (int i = 0; i < 64; ++i) ASSERT_EQ(pal[3 * i], table[i][2] >> k.shift) << i;
        // Entries 64 to 255 read as 0xFF, which the 6-bit palette shows as 0x3F.
        for (int i = 64 * 3; i < 768; ++i) ASSERT_EQ(pal[i], k.missing) << i;
    }
}

TEST(OsbBitmap, TrueColourIsWrappedAndComesBackUnchanged) {
    for (int bits : {24, 32}) {
        Bytes bmp = make_bmp(bits, 5, 3, {}, [](int x, int y) { return static_cast<uint8_t>(x * 40 + y); });
        Converted c = run(convert_24bit_bitmap, bmp);
        ASSERT_EQ(c.result, 24);
        // The 4 extra bytes are the mark; the BMP follows whole, headers included, so the way back
        // only has to drop them.
        ASSERT_EQ(c.out.size(), bmp.size() + 4);
        EXPECT_EQ(std::memcmp(c.out.data(), "24BM", 4), 0);
        EXPECT_EQ(back(c.out), bmp);
        // The OSB conversion has no wrapper.
        Converted osb = run(convert_osb_bitmap, bmp);
        EXPECT_EQ(osb.result, 0);
        EXPECT_EQ(osb.console, kUnsupported);
    }
}

TEST(OsbBitmap, RefusedFormats) {
    Bytes rle = make_bmp(8, 8, 1, spread_table(256), [](int, int) { return 1; });
    // Byte 30 starts the compression field of the BMP header: 1 is run-length coding and 3 is bit
    // fields. The depth alone would be accepted, at least by one of the converters.
    rle[30] = 1;
    Bytes bitfields = make_bmp(32, 2, 2, {}, [](int, int) { return 1; });
    bitfields[30] = 3;
    for (Convert f : kBoth)
        for (const Bytes& bmp : {make_bmp(1, 8, 1, spread_table(2), [](int, int) { return 0; }), rle, bitfields}) {
            Converted c = run(f, bmp);
            EXPECT_EQ(c.result, 0);
            EXPECT_TRUE(c.out.empty());
            EXPECT_EQ(c.console, kUnsupported);
        }
}

TEST(OsbBitmap, WorkingFileAndPlacementNumbers) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Bytes bmp = make_bmp(4, 8, 2, spread_table(16), [](int x, int) { return x; });
    ASSERT_TRUE(write_file("osb.bmp", bmp));
    OsbNumbers n;
    n.set = true;
    n.first = 0x1234;
    n.second = 7;
    EXPECT_EQ(convert_osb_bitmap("osb.bmp", "VelkaBmp.bmp", n), 1);
    EXPECT_EQ(read_file("VelkaBmp.bmp"), run(convert_osb_bitmap, bmp, n).out);
    EXPECT_EQ(convert_24bit_bitmap("osb.bmp", "VelkaBmp.bmp", {}), 1);
    EXPECT_EQ(read_file("VelkaBmp.bmp"), run(convert_24bit_bitmap, bmp).out);
}

TEST(OsbBackConversion, LogoRoundTripGivesTheSameBmp) {
    struct Case {
        int bits, w, h;
    } cases[] = {{4, 16, 16}, {4, 12, 5}, {4, 136, 126}, {8, 16, 4}, {8, 13, 3}, {8, 320, 200}};
    for (const Case& k : cases) {
        const int entries = k.bits == 4 ? 16 : 256;
        Bytes bmp = make_bmp(k.bits, k.w, k.h, spread_table(entries),
                             [&](int x, int y) { return static_cast<uint8_t>((x * 3 + y * 5) % entries); });
        // Equality covers the header and the row padding too. Widths 12 and 13 matter most, since
        // their BMP rows need padding: 6 bytes become 8, and 13 become 16.
        Bytes again = back(logo(bmp, true));
        EXPECT_EQ(again, bmp) << k.bits << " bits " << k.w << "x" << k.h;
    }
    // The 16 x 16 picture of 16 colours: 54 + 64 + 128 bytes, rows of 8 bytes.
    EXPECT_EQ(back(logo(make_bmp(4, 16, 16, spread_table(16), [](int, int) { return 1; }), true)).size(),
              54u + 64 + 128);
}

TEST(OsbBackConversion, ReindexedLogoKeepsItsColours) {
    // As many colours as the reserved entries leave free.
    for (int bits : {4, 8}) {
        // The picture has 24 * 6 = 144 pixels, so at 8 bits each index from 0 to 143 occurs once,
        // and at 4 bits each from 0 to 11 occurs 12 times.
        const int entries = bits == 4 ? 16 : 256, used = bits == 4 ? 12 : 144;
        Bytes bmp = make_bmp(bits, 24, 6, spread_table(entries),
                             [&](int x, int y) { return static_cast<uint8_t>((x + 24 * y) % used); });
        Bytes again = back(logo(bmp, false));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 24; ++x) ASSERT_EQ(bmp_colour(again, x, y), bmp_colour(bmp, x, y)) << bits;
    }
}

TEST(OsbBackConversion, SizeDecidesTheLayout) {
    // A 16-colour 8 x 2 logo whose palette holds "RGB " where a 256-colour
    // trailer would be: still 16 colours.
    Bytes stored = logo(make_bmp(4, 8, 2, spread_table(16), [](int x, int) { return x; }), true);
    ASSERT_EQ(stored.size(), 8u + 8 + 52);
    // Offset 24 is where the trailer would follow 16 one-byte pixels, but here it lies inside the
    // 16-colour palette. The 68 bytes are far too few for 8 + 16 + 772, so the mark there must not
    // decide.
    std::memcpy(&stored[8 + 8 * 2], "RGB ", 4);
    Bytes out = back(stored);
    EXPECT_EQ(le16(&out[28]), 4);
    EXPECT_EQ(out.size(), 54u + 64 + 8);
    // An OSB picture of 256 colours and a width of 13 (rows of exactly 13 bytes).
    Bytes bmp = make_bmp(8, 13, 4, spread_table(256), [](int x, int y) { return static_cast<uint8_t>(x + 20 * y); });
    Converted osb = run(convert_osb_bitmap, bmp);
    ASSERT_EQ(osb.result, 16);
    EXPECT_EQ(back(osb.out), bmp);
}

TEST(OsbBackConversion, RefusesWhatIsNoConvertedBitmap) {
    // Width and height both read 65535, which calls for over four thousand million pixels in a
    // file of 12 bytes. The sizes must be checked against the data before use.
    Bytes huge = {'V', 'K', 'B', 'M', 0xFF, 0xFF, 0xFF, 0xFF, 'R', 'G', 'B', ' '};
    for (const Bytes& b : {huge, Bytes{'V', 'K', 'B'}, Bytes{}}) {
        Bytes out;
        EXPECT_FALSE(convert_back_to_bmp(b, out));
        EXPECT_TRUE(out.empty());
    }
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(write_file("odd.bin", huge));
    con_capture_begin();
    EXPECT_FALSE(convert_back_to_bmp(std::string("odd.bin")));
    std::string said = con_capture_end();
    EXPECT_EQ(said, " !! odd.bin is not a converted bitmap; kept as extracted !!\n");
    // A refusal must leave the extracted file as it was, byte for byte.
    EXPECT_EQ(read_file("odd.bin"), huge);
}

TEST(OsbBackConversion, RewritesTheFileInPlace) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Bytes bmp = make_bmp(8, 8, 3, spread_table(256), [](int x, int y) { return static_cast<uint8_t>(x * y); });
    Bytes stored = logo(bmp, true);
    for (const char* name : {"logo.out", "StdBMP.BMP"}) {
        ASSERT_TRUE(write_file(name, stored));
        EXPECT_TRUE(convert_back_to_bmp(std::string(name)));
        EXPECT_EQ(read_file(name), bmp) << name;
    }
    EXPECT_EQ(read_file("logo.out"), bmp);
}
