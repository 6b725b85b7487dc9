/*
 * Checks that wrapping a JPEG logo puts 16 zero bytes in front of it, that unwrapping drops the
 * first 16 bytes again, and that a GIF is copied byte for byte. Generated bytes, not real
 * pictures, go from `sample` through the functions in memory or by way of files, and the result is
 * compared with the input.
 */
#include <gtest/gtest.h>

#include <string>

#include "content/jpeg_logo.h"
#include "platform/console.h"
#include "temp_dir.h"

namespace {

// The fixed seed gives the same bytes on each call, and bits 16 to 23 are used because the low
// bits of such a generator repeat after few steps.
Bytes sample(size_t n) {
    Bytes b(n);
    uint32_t x = 12345;
    for (uint8_t& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

}  // namespace

TEST(JpegLogo, WrappedAndUnwrappedThroughTheWorkingFiles) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const Bytes jpeg = sample(5000);
    ASSERT_TRUE(write_file("logo.jpg", jpeg));
    ASSERT_TRUE(wrap_jpeg("logo.jpg", kJpegWorkFile));
    Bytes wrapped = read_file(kJpegWorkFile);
    ASSERT_EQ(wrapped.size(), 5016u);
    EXPECT_EQ(Bytes(wrapped.begin(), wrapped.begin() + 16), Bytes(16, 0));
    EXPECT_EQ(Bytes(wrapped.begin() + 16, wrapped.end()), jpeg);

    // Extract writes the module content under the user's name, then unwraps it.
    for (const char* name : {"back.jpg", kJpegUnwrapFile}) {
        ASSERT_TRUE(write_file(name, wrapped));
        EXPECT_EQ(unwrap_jpeg(name), 1);
        EXPECT_EQ(read_file(name), jpeg) << name;
    }
    // The pass under the second name must leave the first result as it was.
    EXPECT_EQ(read_file("back.jpg"), jpeg);
}

// `left` is the size minus 16, but not below 0: 5 bytes give 0, and 17 give 1, which is
// `content[16]`.
TEST(JpegLogo, ContentNoLongerThanThePrefixBecomesEmpty) {
    struct Case {
        size_t size, left;
    } cases[] = {{0, 0}, {5, 0}, {16, 0}, {17, 1}};
    for (const Case& k : cases) {
        Bytes content = sample(k.size);
        Bytes out = unwrap_jpeg(content);
        ASSERT_EQ(out.size(), k.left) << k.size;
        if (k.left) {
            EXPECT_EQ(out[0], content[16]);
        }
    }
}

TEST(JpegLogo, GifCopyAndTheUsersOwnWorkingFile) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const Bytes gif = sample(300);
    ASSERT_TRUE(write_file("a.gif", gif));
    ASSERT_TRUE(copy_gif("a.gif", kGifWorkFile));
    EXPECT_EQ(read_file(kGifWorkFile), gif);
    // An input that is the working file itself is left alone.
    con_capture_begin();
    ASSERT_TRUE(write_file(kJpegWorkFile, gif));
    EXPECT_FALSE(wrap_jpeg(kJpegWorkFile, kJpegWorkFile));
    EXPECT_FALSE(copy_gif(kGifWorkFile, kGifWorkFile));
    std::string said = con_capture_end();
    EXPECT_EQ(read_file(kJpegWorkFile), gif);
    EXPECT_EQ(read_file(kGifWorkFile), gif);
    EXPECT_NE(said.find("VLK-JPEG.BIN is a working file"), std::string::npos) << said;
}
