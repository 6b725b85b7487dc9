/*
 * Converts small drawn BMP pictures into logo files and checks the result byte by byte: an 8-byte
 * header, the pixel rows, a four-byte tag and the palette. A picture goes from make_bmp through
 * convert, and pitch_of and palette_entry then find their way in the returned bytes. Layout is
 * checked with palette reservations switched off, where indices come through unchanged, and the
 * reservation tests build on that same layout. The last two tests take other paths: one converts
 * between files on disk, the other expands the banner strip that the full-screen test uses as
 * expected pixels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "content/bitmap_logo.h"
#include "content/logo_banner.h"
#include "content_fixtures.h"
#include "platform/console.h"
#include "temp_dir.h"

using namespace content_test;

namespace {

// The result is 0 for a refused picture, 1 for a 16-colour logo and 16 for a 256-colour one. On a
// refusal the reason is in console and out stays empty.
struct Converted {
    int result;
    Bytes out;
    std::string console;
};

// Opens and closes its own console capture, so call it before a test starts a capture of its own.
Converted convert(const Bytes& bmp, LogoSettings s) {
    Converted c;
    con_capture_begin();
    c.result = convert_bitmap_logo(bmp, s, c.out);
    c.console = con_capture_end();
    return c;
}

// With no_reserve set, source indices and palette order survive, so a test can compare stored
// pixels directly with its drawing function. Otherwise the option bits decide which palette
// entries are set aside.
LogoSettings settings(bool full_screen, uint8_t option, bool no_reserve = false) {
    LogoSettings s;
    s.full_screen = full_screen;
    s.option_byte = option;
    s.no_reserve = no_reserve;
    return s;
}

// Bytes per stored row. A 256-colour row has one byte per pixel, padded to a multiple of 8; a
// 16-colour row has four bit planes of whole bytes. A width of 12 gives 16 bytes in the first form
// and 2 * 4 = 8 in the second.
uint64_t pitch_of(const Bytes& out, bool c256) {
    uint64_t w = le16(&out[4]);
    return c256 ? (w + 7) / 8 * 8 : (w + 7) / 8 * 4;
}

// The stored palette triple of entry i (in the order the format stores it).
std::array<uint8_t, 3> palette_entry(const Bytes& out, bool c256, int i) {
    // The palette sits behind the header, the rows and the four tag bytes. For 136 by 126 pixels
    // in 16 colours, entry 0 starts at 8 + 68 * 126 + 4 = 8580.
    uint64_t at = 8 + pitch_of(out, c256) * le16(&out[6]) + 4 + 3 * i;
    return {out[at], out[at + 1], out[at + 2]};
}

}  // namespace

TEST(BitmapLogo, SixteenColourLayoutAndPlanes) {
    Bytes bmp = make_bmp(4, 136, 126, spread_table(16), [](int x, int y) { return (x * 3 + y) % 16; });
    Converted c = convert(bmp, settings(false, 0, true));
    ASSERT_EQ(c.result, 1);
    EXPECT_EQ(c.console, "");
    // 136 pixels need 17 bytes in each plane, so 68 per row. The closing 52 bytes are the tag and
    // 16 entries of three bytes.
    ASSERT_EQ(c.out.size(), 8u + 68 * 126 + 52);
    EXPECT_EQ(std::memcmp(c.out.data(), "VKBM", 4), 0);
    EXPECT_EQ(le16(&c.out[4]), 136);
    EXPECT_EQ(le16(&c.out[6]), 126);
    EXPECT_EQ(std::memcmp(&c.out[8 + 68 * 126], "RGB ", 4), 0);
    for (int y = 0; y < 126; ++y)
        for (int x = 0; x < 136; ++x)
            ASSERT_EQ(plane_index(&c.out[8 + 68 * y], 17, x), (x * 3 + y) % 16) << x << "," << y;
}

TEST(BitmapLogo, PlaneBytesOfAWidthOf12) {
    Bytes bmp = make_bmp(4, 12, 1, spread_table(16), [](int x, int) { return x; });
    Converted c = convert(bmp, settings(false, 0, true));
    ASSERT_EQ(c.result, 1);
    // Pixel x has index x, so the bytes show the plane order: two bytes per plane, lowest index
    // bit first, leftmost pixel in the top bit. Bit 0 of the indices 0 to 7 gives 01010101, or
    // 0x55, and indices 8 to 11 give 0101 with four unused zero bits, or 0x50. Bit 3 is set only
    // from pixel 8 on, hence 0x00, 0xF0.
    const uint8_t expected[8] = {0x55, 0x50, 0x33, 0x30, 0x0F, 0x00, 0x00, 0xF0};
    ASSERT_EQ(c.out.size(), 8u + 8 + 52);
    EXPECT_EQ(Bytes(c.out.begin() + 8, c.out.begin() + 16), Bytes(expected, expected + 8));
}

TEST(BitmapLogo, NoReserveKeepsIndicesAndPalette) {
    for (int bits : {4, 8}) {
        const bool c256 = bits == 8;
        const int entries = c256 ? 256 : 16;
        std::vector<Colour> table;
        // The three channels run differently over the table, so a wrong channel order in the
        // stored palette shows up.
        for (int i = 0; i < entries; ++i)
            table.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7), 9});
        Bytes bmp = make_bmp(bits, 16, 4, table, [&](int x, int y) { return (x * 5 + y * 16) % entries; });
        Converted c = convert(bmp, settings(false, 0, true));
        ASSERT_EQ(c.result, c256 ? 16 : 1);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; ++x) {
                uint8_t got = c256 ? c.out[8 + 16 * y + x] : plane_index(&c.out[8 + 8 * y], 2, x);
                ASSERT_EQ(got, (x * 5 + y * 16) % entries) << bits;
            }
        for (int i = 0; i < entries; ++i) {
            const Colour& t = table[i];
            // Channels are cut to six bits, and the order depends on the depth: 256-colour files
            // reverse the table's first three bytes, 16-colour files keep them. Entry 1 is {1,
            // 254, 7} in the table and is stored as {1, 63, 0} with 256 colours but {0, 63, 1}
            // with 16.
            std::array<uint8_t, 3> want = c256 ? std::array<uint8_t, 3>{uint8_t(t[2] >> 2), uint8_t(t[1] >> 2),
                                                                       uint8_t(t[0] >> 2)}
                                               : std::array<uint8_t, 3>{uint8_t(t[0] >> 2), uint8_t(t[1] >> 2),
                                                                       uint8_t(t[2] >> 2)};
            ASSERT_EQ(palette_entry(c.out, c256, i), want) << bits << " entry " << i;
        }
    }
}

// Entries 0, 7, 9 and 15 can be set aside for black, grey, blue and white. A matching black, blue
// or white pixel moves to its entry, while other colours take the lowest free entries in order of
// first use. Grey differs: its pixels get an ordinary entry and entry 7 holds the shade as well.
// Option bits 6, 4, 7 and 0 release black, grey, blue and white one by one; 0xF0 releases white
// too, although bit 0 is clear.
TEST(BitmapLogo, ReservedEntriesAndReindexing) {
    const Colour blue = {0xFF, 0, 0, 0}, mid = {0x50, 0x60, 0x70, 0}, grey = {0xA0, 0xA0, 0xA0, 0xA0},
                 white = {0xFF, 0xFF, 0xFF, 0}, dark = {0x10, 0x14, 0x18, 0}, flat = {0x90, 0x90, 0x90, 0};
    using Triple = std::array<uint8_t, 3>;
    // An entry nobody claimed holds 0xFF in each channel, which is stored as 0x3F.
    const Triple kFree = {0x3F, 0x3F, 0x3F};
    struct Case {
        const char* name;
        int bits;
        // The picture kind matters as well as the option: a full-screen logo does not set blue
        // aside, and a 256-colour one does not set white aside.
        bool full_screen;
        uint8_t option;
        std::vector<Colour> table;
        std::vector<uint8_t> indices;  // new index of table entries 0, 1, ...
        // Black is stored as zeros unless the picture has a dark colour, whose own shade is then
        // kept: 0x10, 0x14, 0x18 become 4, 5, 6. Without a usable grey, entry 7 falls back to 0x20
        // per channel, as the 0x90 shade does not serve for it.
        Triple black, grey;            // stored entries 0 and 7
    } cases[] = {
        {"epa, no dark colour", 4, false, 0x00, {blue, mid, grey, white}, {9, 1, 2, 15}, {0, 0, 0}, {0x28, 0x28, 0x28}},
        {"epa, dark colour", 4, false, 0x00, {blue, mid, grey, white, dark}, {9, 1, 2, 15, 0}, {4, 5, 6},
         {0x28, 0x28, 0x28}},
        {"boot logo, 16 colours", 4, true, 0x00, {blue, mid, grey, white}, {1, 2, 3, 15}, {0, 0, 0},
         {0x28, 0x28, 0x28}},
        {"all bits set", 4, false, 0xF0, {blue, mid, grey, white}, {0, 1, 2, 3}, {0x3F, 0, 0}, kFree},
        {"bit 0: no white", 4, false, 0x01, {blue, mid, grey, white}, {9, 1, 2, 3}, {0, 0, 0}, {0x28, 0x28, 0x28}},
        {"bit 4: no grey", 4, false, 0x10, {blue, mid, grey, white}, {9, 1, 2, 15}, {0, 0, 0}, kFree},
        {"bit 6: no black", 4, false, 0x40, {blue, mid, grey, white}, {9, 0, 1, 15}, {0x14, 0x18, 0x1C},
         {0x28, 0x28, 0x28}},
        {"bit 7: no blue", 4, false, 0x80, {blue, mid, grey, white}, {1, 2, 3, 15}, {0, 0, 0}, {0x28, 0x28, 0x28}},
        {"grey by default", 4, false, 0x00, {blue, mid, flat}, {9, 1, 2}, {0, 0, 0}, {0x20, 0x20, 0x20}},
        {"256 colours: no white", 8, false, 0x00, {blue, mid, grey, white}, {9, 1, 2, 3}, {0, 0, 0},
         {0x28, 0x28, 0x28}},
    };
    for (const Case& k : cases) {
        const int n = static_cast<int>(k.table.size());
        // Unused entries fit no reservation.
        std::vector<Colour> table = k.table;
        table.resize(k.bits == 8 ? 256 : 16, Colour{0x60, 0x70, 0x80, 0});
        // The pixels walk through the used entries in table order, so order of first use equals
        // table order. Eight pixels are enough for the longest table of five.
        Bytes bmp = make_bmp(k.bits, 8, 1, table, [&](int x, int) { return x % n; });
        Converted c = convert(bmp, settings(k.full_screen, k.option));
        ASSERT_EQ(c.result, k.bits == 8 ? 16 : 1) << k.name;
        const bool c256 = k.bits == 8;
        for (int x = 0; x < 8; ++x) {
            // One byte per plane also holds for the full-screen case, because 16-colour pictures
            // are not widened.
            uint8_t got = c256 ? c.out[8 + x] : plane_index(&c.out[8], 1, x);
            EXPECT_EQ(got, k.indices[x % n]) << k.name << " pixel " << x;
        }
        EXPECT_EQ(palette_entry(c.out, c256, 0), k.black) << k.name;
        EXPECT_EQ(palette_entry(c.out, c256, 7), k.grey) << k.name;
    }
}

TEST(BitmapLogo, OpaqueWhiteTakesAnEntryOfItsOwn) {
    // Four 0xFF bytes look like a free entry; the next colour must not land on it too.
    const std::vector<Colour> table = {{0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0xFC, 0}};
    Bytes bmp = make_bmp(4, 8, 1, table, [](int x, int) { return x % 2; });
    // With 0xF1 nothing is set aside, so white must stay at entry 0 and the second colour must get
    // entry 1.
    Converted c = convert(bmp, settings(false, 0xF1));
    ASSERT_EQ(c.result, 1);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(plane_index(&c.out[8], 1, x), x % 2);
    EXPECT_EQ(palette_entry(c.out, false, 1), (std::array<uint8_t, 3>{0, 0, 0x3F}));
}

TEST(BitmapLogo, FullPaletteMapsToTheNearestColour) {
    std::vector<Colour> table;
    for (int i = 0; i < 256; ++i) table.push_back({uint8_t(i), uint8_t(255 - i), 128, 0});
    Bytes bmp = make_bmp(8, 256, 1, table, [](int x, int) { return x; });
    Converted c = convert(bmp, settings(false, 0));
    ASSERT_EQ(c.result, 16);
    // Entries 0, 7 and 9 are reserved: 253 colours fit, in order of first use.
    for (int x = 0; x < 253; ++x) {
        // The sum skips the reserved entries: colour 5 goes to 6, colour 6 to 8, colour 7 to 10
        // and colour 252 to 255, the last entry.
        int expected = x + 1 + (x >= 6) + (x >= 7);
        ASSERT_EQ(c.out[8 + x], expected) << x;
    }
    // Neighbouring colours differ by one in two channels, so colour 252 is the closest one that
    // still has an entry.
    for (int x = 253; x < 256; ++x) EXPECT_EQ(c.out[8 + x], 255) << x;  // where colour 252 went
}

TEST(BitmapLogo, FullScreenWideningCentringAndBanner) {
    struct Case {
        int w0, h0;
        bool full_screen;
        uint8_t option;
        // The banner needs a full-screen logo, option bit 0 clear and a picture no higher than 464
        // rows, which is 480 less the banner's 16. The heights 464 and 470 lie on either side of
        // that limit.
        bool banner;
    } cases[] = {
        {320, 200, true, 0x00, true},  {320, 200, true, 0x01, false}, {320, 200, false, 0x00, false},
        {640, 470, true, 0x00, false}, {640, 464, true, 0x00, true},
    };
    const Bytes strip = banner_strip();
    for (const Case& k : cases) {
        // Values run from 1 to 200, so a picture pixel cannot be mistaken for the border's 0.
        auto px = [](int x, int y) { return static_cast<uint8_t>(1 + (x + 2 * y) % 200); };
        Bytes bmp = make_bmp(8, k.w0, k.h0, spread_table(256), px);
        Converted c = convert(bmp, settings(k.full_screen, k.option, true));
        ASSERT_EQ(c.result, 16);
        const int w = k.full_screen ? std::max(640, k.w0) : k.w0, h = k.full_screen ? std::max(480, k.h0) : k.h0;
        ASSERT_EQ(le16(&c.out[4]), w);
        ASSERT_EQ(le16(&c.out[6]), h);
        ASSERT_EQ(c.out.size(), 8u + uint64_t(w) * h + 772);
        // A picture of 320 by 200 lands at row 140, column 160 of the 640 by 480 screen.
        const int top = h > k.h0 ? (h - k.h0) / 2 : 0, left = (w - k.w0) / 2;
        for (int r = 0; r < h; ++r) {
            const uint8_t* row = &c.out[8 + uint64_t(r) * w];
            for (int x = 0; x < w; ++x) {
                uint8_t want = 0;
                if (r >= top && r < top + k.h0 && x >= left && x < left + k.w0) want = px(x - left, r - top);
                // The banner is tested after the picture because it wins where they overlap: a
                // picture of 464 rows starts at row 8 and reaches row 471, while the banner begins
                // at row 464.
                if (k.banner && r >= h - 16) want = strip[uint64_t(r - (h - 16)) * 640 + x];
                ASSERT_EQ(row[x], want) << k.w0 << "x" << k.h0 << " row " << r << " x " << x;
            }
        }
    }
}

TEST(BitmapLogo, RefusedPictures) {
    const std::string colours = " !! BMP colors not support (Only support 16 & 256 colors) !!\n";
    const std::string short_file = " !! BMP data runs past the end of the file !!\n";
    Bytes rle = make_bmp(8, 8, 2, spread_table(256), [](int, int) { return 1; });
    // Byte 30 is the low byte of the BMP header's compression field, and 1 means 8-bit run-length
    // coding.
    rle[30] = 1;
    Bytes truncated = make_bmp(8, 9, 3, spread_table(256), [](int, int) { return 1; });
    // A row of 9 one-byte pixels is padded to 12, so the last four bytes are one pixel and three
    // bytes of padding.
    truncated.resize(truncated.size() - 4);  // the last row loses a pixel, not only its padding
    struct Case {
        const char* name;
        Bytes bmp;
        std::string message;
    } cases[] = {
        {"24-bit", make_bmp(24, 4, 4, {}, [](int, int) { return 7; }), colours},
        {"1-bit", make_bmp(1, 8, 1, spread_table(2), [](int, int) { return 0; }), colours},
        {"run-length", rle, colours},
        {"short header", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0}, short_file},
        {"rows past the end", truncated, short_file},
    };
    for (const Case& k : cases) {
        Converted c = convert(k.bmp, settings(false, 0));
        EXPECT_EQ(c.result, 0) << k.name;
        EXPECT_TRUE(c.out.empty()) << k.name;
        EXPECT_EQ(c.console, k.message) << k.name;
    }
    // Missing padding after the last row's pixels is no loss.
    Bytes unpadded = make_bmp(8, 9, 3, spread_table(256), [](int, int) { return 1; });
    unpadded.resize(unpadded.size() - 3);
    EXPECT_EQ(convert(unpadded, settings(false, 0, true)).result, 16);
}

TEST(BitmapLogo, DegenerateSizesGiveTheirDocumentedFiles) {
    struct Case {
        int bits, w, h;
        bool full_screen;
        // Sizes follow from the row pitch: a width of 65535 rounds up to 65536, and a width or
        // height of 0 leaves only header, tag and palette. Full screen enlarges an empty
        // 256-colour picture to 640 by 480, but a 16-colour pixel keeps its four plane bytes.
        uint64_t size;
    } cases[] = {
        {4, 0, 65535, false, 8 + 52},
        {8, 65535, 1, false, 8 + 65536 + 772},
        {8, 65535, 0, false, 8 + 772},
        {8, 0, 0, true, 8 + 640 * 480 + 772},
        {4, 1, 1, true, 8 + 4 + 52},
    };
    for (const Case& k : cases) {
        Bytes bmp = make_bmp(k.bits, k.w, k.h, spread_table(k.bits == 4 ? 16 : 256), [](int, int) { return 3; });
        Converted c = convert(bmp, settings(k.full_screen, 0));
        EXPECT_EQ(c.result, k.bits == 4 ? 1 : 16) << k.w << "x" << k.h;
        EXPECT_EQ(c.out.size(), k.size) << k.w << "x" << k.h;
    }
}

TEST(BitmapLogo, WorkingFile) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Bytes bmp = make_bmp(8, 16, 2, spread_table(256), [](int x, int) { return x; });
    ASSERT_TRUE(write_file("pic.bmp", bmp));
    Converted expected = convert(bmp, settings(false, 0x10));
    con_capture_begin();
    EXPECT_EQ(convert_bitmap_logo("pic.bmp", kLogoWorkFile, settings(false, 0x10)), 16);
    // The file variant must write the same bytes as the in-memory one for equal settings.
    EXPECT_EQ(read_file(kLogoWorkFile), expected.out);

    // A refused picture leaves the working file empty.
    ASSERT_TRUE(write_file("true.bmp", make_bmp(24, 2, 2, {}, [](int, int) { return 1; })));
    EXPECT_EQ(convert_bitmap_logo("true.bmp", kLogoWorkFile, settings(false, 0)), 0);
    EXPECT_TRUE(file_exists(kLogoWorkFile));
    EXPECT_TRUE(read_file(kLogoWorkFile).empty());

    // The user's own file of the working file's name is not overwritten.
    ASSERT_TRUE(write_file(kLogoWorkFile, bmp));
    // Source and target are the same file here, so opening the target for writing first would
    // destroy the picture before it is read.
    EXPECT_EQ(convert_bitmap_logo(kLogoWorkFile, kLogoWorkFile, settings(false, 0)), 0);
    std::string out = con_capture_end();
    EXPECT_EQ(read_file(kLogoWorkFile), bmp);
    EXPECT_NE(out.find("VelkaBmp.bmp is a working file"), std::string::npos) << out;
}

TEST(BitmapBanner, RunLengthTableExpandsToTheStrip) {
    size_t len = 0;
    const uint8_t* runs = banner_runs(&len);
    // The table is a list of byte pairs, a pixel value and a run length, so its length must be
    // even for the loop below to stay inside it.
    ASSERT_EQ(len, 2534u);
    uint64_t total = 0;
    for (size_t i = 0; i < len; i += 2) {
        ASSERT_LE(runs[i], 1) << "pair " << i / 2;
        // A run of zero pixels would add nothing to the strip, so the table may not hold one.
        ASSERT_GT(runs[i + 1], 0) << "pair " << i / 2;
        total += runs[i + 1];
    }
    EXPECT_EQ(total, kBannerBytes);
    Bytes strip = banner_strip();
    ASSERT_EQ(strip.size(), kBannerBytes);
    size_t ones = 0;
    // Pixels are 0 or 1, so the sum counts the set ones; the strip must contain both values to
    // show anything.
    for (uint8_t v : strip) ones += v;
    EXPECT_GT(ones, 0u);
    EXPECT_LT(ones, kBannerBytes);
}
