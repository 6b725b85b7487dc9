// Pictures and JPEG logos added and extracted again through the real program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/bitmap_logo.h"
#include "content/osb_bitmap.h"
#include "content_fixtures.h"
#include "e2e_util.h"
#include "image_builder.h"

using namespace content_test;

namespace {

// Both the built image and the settings that compute the expected /logo1 bytes use this value. The
// two must agree, or that comparison would be between different conversions.
constexpr uint8_t kOption = 0x10;  // no grey entry; the banner is on

// Adds `file` with the switch, extracts it again to "out.bin" and returns that file.
Bytes add_then_extract(const char* sw, const Bytes& file) {
    // Each call gets its own folder and a fresh image, so no picture added by an earlier call can
    // be extracted by mistake.
    e2e::Scratch dir;
    ImageSpec plan = basic_image_spec(0x100000);
    plan.logo_option = kOption;
    BuiltImage built;
    std::string error;
    EXPECT_TRUE(build_image(plan, &built, &error)) << error;
    dir.write("img.bin", built.bytes);
    dir.write("pic.in", file);
    // The order matters: the second run extracts from the img.bin that the first one changed.
    // args[2] is "pic.in" or "extract", which tells the two apart in a failure message.
    for (std::vector<std::string> args : {std::vector<std::string>{"img.bin", sw, "pic.in"},
                                          std::vector<std::string>{"img.bin", sw, "extract", "out.bin"}}) {
        e2e::Invocation inv;
        inv.program = ZARIG_BIN;
        inv.args = args;
        inv.cwd = dir.path;
        e2e::Output o = e2e::run(inv);
        EXPECT_EQ(o.code, 0) << sw << " " << args[2] << "\n" << o.out << o.err;
    }
    // A missing out.bin gives an empty result, which then fails the caller's size check or
    // comparison.
    return dir.exists("out.bin") ? dir.read("out.bin") : Bytes{};
}

LogoSettings logo_settings(bool full_screen, uint8_t option) {
    LogoSettings s;
    s.full_screen = full_screen;
    s.option_byte = option;
    return s;
}

// Runs a converter directly to get the bytes the program is expected to store. A return of 0
// counts as failure.
Bytes stored(int (*convert)(const Bytes&, const OsbNumbers&, Bytes&), const Bytes& bmp) {
    Bytes out;
    EXPECT_NE(convert(bmp, OsbNumbers{}, out), 0);
    return out;
}

// Ten colours: fewer than any set of reserved entries leaves free.
const Bytes kSixteen = make_bmp(4, 40, 12, spread_table(16), [](int x, int y) { return (x / 4 + y) % 10; });
// x + 3 * y reaches at most 63 + 93 = 156, so the indexes run from 20 to 176.
const Bytes kTwoFiftySix =
    make_bmp(8, 64, 32, spread_table(256), [](int x, int y) { return static_cast<uint8_t>((x + 3 * y) % 200 + 20); });

}  // namespace

TEST(BitmapRoundTrip, EpaAndLogoComeBackAsTheirPictures) {
    struct Case {
        const char* sw;
        const Bytes& bmp;
        int width, height;  // of the picture that comes back
    } cases[] = {
        {"/epa", kSixteen, 40, 12}, {"/epa", kTwoFiftySix, 64, 32}, {"/logo", kSixteen, 40, 12},
        {"/logo", kTwoFiftySix, 640, 480},  // widened to the screen, with the banner
    };
    for (const Case& c : cases) {
        const Bytes out = add_then_extract(c.sw, c.bmp);
        // The BMP file header (14 bytes) and info header (40) must be there before the fields at
        // 18, 22 and 28 are read.
        ASSERT_GT(out.size(), 54u) << c.sw;
        ASSERT_EQ(le32(&out[18]), static_cast<uint32_t>(c.width)) << c.sw;
        ASSERT_EQ(le32(&out[22]), static_cast<uint32_t>(c.height)) << c.sw;
        EXPECT_EQ(le16(&out[28]), le16(&c.bmp[28])) << c.sw;
        const int w0 = static_cast<int>(le32(&c.bmp[18])), h0 = static_cast<int>(le32(&c.bmp[22]));
        // A widened picture is centred: 64x32 on 640x480 starts at (288, 224). With equal sizes
        // both offsets are 0. Only this rectangle is compared.
        const int left = (c.width - w0) / 2, top = (c.height - h0) / 2;
        for (int y = 0; y < h0; ++y)
            for (int x = 0; x < w0; ++x)
                ASSERT_EQ(bmp_colour(out, left + x, top + y), bmp_colour(c.bmp, x, y)) << c.sw << " " << x << "," << y;
    }
}

TEST(BitmapRoundTrip, LogoOneStaysInTheStoredFormat) {
    for (const Bytes* bmp : {&kSixteen, &kTwoFiftySix}) {
        Bytes want;
        ASSERT_NE(convert_bitmap_logo(*bmp, logo_settings(true, kOption), want), 0);
        EXPECT_EQ(add_then_extract("/logo1", *bmp), want);
    }
}

TEST(OsbRoundTrip, OsbLogoStoredAndGuiPicturesUnchanged) {
    // The largest value is 29 * 8 + 19 = 251, so the cast loses nothing.
    const Bytes deep = make_bmp(24, 30, 20, {}, [](int x, int y) { return static_cast<uint8_t>(x * 8 + y); });
    EXPECT_EQ(add_then_extract("/OSB_LOGO", kSixteen), stored(convert_osb_bitmap, kSixteen));
    EXPECT_EQ(add_then_extract("/OSB_LOGO", kTwoFiftySix), stored(convert_osb_bitmap, kTwoFiftySix));
    EXPECT_EQ(add_then_extract("/OSB_BMP_GUI", kSixteen), stored(convert_24bit_bitmap, kSixteen));
    EXPECT_EQ(add_then_extract("/OSB_BMP_GUI", kTwoFiftySix), stored(convert_24bit_bitmap, kTwoFiftySix));
    EXPECT_EQ(add_then_extract("/OSB_BMP_GUI", deep), deep);
}

TEST(JpegRoundTrip, JpegComesBackByteForByte) {
    Bytes jpeg(5000);
    // i / 7 keeps the pattern from repeating every 256 bytes: byte 256 is 36, not 0.
    for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<uint8_t>(i * 131 + i / 7);
    // FF D8 is the JPEG start-of-image marker; what follows is only a pattern, not a decodable
    // picture.
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    EXPECT_EQ(add_then_extract("/JPEG", jpeg), jpeg);
}
