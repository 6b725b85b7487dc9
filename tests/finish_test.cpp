// Finishing on images laid out by the builder: every check value is verified
// by computing it again here.
#include <gtest/gtest.h>

#include <cstring>

#include "cli/driver.h"
#include "core/edition.h"
#include "core/run.h"
#include "image/finish.h"
#include "image/geometry.h"
#include "image/image.h"
#include "image_builder.h"
#include "layouts.h"
#include "plain_sums.h"
#include "platform/console.h"

namespace {



// A run over a built image, as the driver has it after the switch loop.
struct Fixture {
    // `built` keeps the bytes as laid out and `run` works on its own copy, so a test can still
    // compare the finished image with the starting one.
    BuiltImage built;
    Run run;

    // The image must be set and marked loaded before discover_geometry reads it. The checks here
    // are EXPECT, so a failed build is reported but the constructor still runs to its end.
    explicit Fixture(const ImageSpec& plan) {
        std::string error;
        EXPECT_TRUE(build_image(plan, &built, &error)) << error;
        run.ed = &kZarigEdition;
        run.image.data = built.bytes;
        run.image.loaded = true;
        // What geometry discovery prints is captured and dropped; otherwise it would not be kept
        // apart from the text finish() returns.
        con_capture_begin();
        EXPECT_TRUE(discover_geometry(run));
        con_capture_end();
        // These two values stand for a run whose last switch took an argument. The listing case
        // further down sets both the other way.
        run.last_switch = kSwVga;
        run.marks.last_took_argument = true;
    }
    // What an add switch would have done to the chain.
    void touch_chain() {
        *image_write_span(run.image, built.chain_end + 100, 1) ^= 0x5A;
        // XOR with a non-zero value changes the byte whatever it held, so the old sums no longer
        // fit. A second call would restore the byte. The slot is marked filled because a release
        // or an extract leaves it empty.
        run.input_slot_empty = false;
    }
    // Returns the text printed by finishing, so a silent finish gives an empty string.
    std::string finish() {
        con_capture_begin();
        finish_image(run);
        return con_capture_end();
    }
};

ImageSpec one_module_spec(uint32_t size) {
    ImageSpec plan = basic_image_spec(size);
    ModuleSpec m;
    m.type_id = 0x4080;
    m.name = "vga.rom";
    m.data = Bytes(3000, 0x41);
    m.packing = Packing::stored;
    plan.modules.push_back(m);
    return plan;
}

// Recomputes the sums from the finished bytes alone. A failed ASSERT leaves this helper, not the
// test that called it.
void expect_check_values(const Run& run) {
    const Bytes& img = run.image.data;
    const Geometry& g = run.geo;
    ASSERT_TRUE(g.has_signature);
    // With the word-sum flag the correction words may lie among the bytes
    // the sum byte covers; the word at S - 0x1FAC is chosen so that both hold.
    const uint64_t covered_end = uint64_t{g.sum_block} + 0xFFE;
    // The end is exclusive. With sum_block 0xE7000 the range stops at 0xE7FFE, so a bb_position of
    // 0xE8000 lies outside it and the sum byte is checked even with the flag set.
    if (!g.word_sum_flag || g.bb_position >= covered_end) {
        EXPECT_EQ(img[g.sum_block + 0xFFE], plain_byte_sum(img, g.system_bios_pos, g.sum_block + 0xFFE));
    }
    EXPECT_EQ(plain_word_sum(img), 0u);
    if (g.word_sum_flag) {
        EXPECT_EQ(plain_byte_sum(img, 0, img.size()), 0u);
    }
}

}  // namespace

TEST(Finish, ChangedImageGetsItsSumsBack) {
    for (uint32_t size : {0x40000u, 0x80000u, 0x100000u}) {
        Fixture f(one_module_spec(size));
        const Geometry& g = f.run.geo;
        // Both bytes are read before anything changes. The later comparison is modulo 256: a first
        // byte going from 0xF0 to 0x05 has moved by 0x15, and the second must move by 0x15 too.
        const uint8_t second_before = f.run.image.data[g.sum_block + 0xFFF];
        const uint8_t first_before = f.run.image.data[g.sum_block + 0xFFE];
        f.touch_chain();
        EXPECT_EQ(f.finish(), "");
        expect_check_values(f.run);
        const Bytes& img = f.run.image.data;
        // The second sum byte moves by what the first one moved.
        EXPECT_EQ(static_cast<uint8_t>(img[g.sum_block + 0xFFF] - second_before),
                  static_cast<uint8_t>(img[g.sum_block + 0xFFE] - first_before))
            << size;
    }
}

TEST(Finish, WordSumFlagBalancesTheByteSumToo) {
    ImageSpec plan = one_module_spec(0x100000);
    plan.boot.word_sum_flag = true;
    plan.boot.sum_block = 0xE7000;  // below the data area, as the sum bytes need
    plan.boot.bb_position = 0xE8000;
    Fixture f(plan);
    ASSERT_TRUE(f.run.geo.word_sum_flag);
    // Without this, expect_check_values could skip the sum byte and the test would pass without
    // having looked at it.
    ASSERT_GE(f.run.geo.bb_position, f.run.geo.sum_block + 0xFFEu);
    f.touch_chain();
    f.finish();
    expect_check_values(f.run);
}

TEST(Finish, ImdAreaIsKeptWithoutImageSums) {
    ImageSpec plan = one_module_spec(0x100000);
    plan.boot.word_sum_flag = true;
    plan.boot.bb_area_imd = true;
    Fixture f(plan);
    const uint32_t area = f.run.geo.bb_position;
    // A copy, since finishing works on the same buffer. expect_check_values does not suit this
    // layout, because it demands image-wide sums of zero, which are not kept here.
    Bytes area_before(f.run.image.data.begin() + area, f.run.image.data.begin() + area + 1024);
    f.touch_chain();
    f.finish();
    EXPECT_EQ(Bytes(f.run.image.data.begin() + area, f.run.image.data.begin() + area + 1024), area_before);
    // The sum bytes are still kept.
    const Geometry& g = f.run.geo;
    EXPECT_EQ(f.run.image.data[g.sum_block + 0xFFE], plain_byte_sum(f.run.image.data, g.system_bios_pos, g.sum_block + 0xFFE));
}

TEST(Finish, SplitBootBlockKeepsItsBootextByte) {
    ImageSpec plan = one_module_spec(0x100000);
    plan.boot.split = true;
    plan.ncpu.present = true;
    plan.ncpu.data = Bytes(0x400, 0x90);
    Fixture f(plan);
    ASSERT_TRUE(f.run.geo.split_boot_block);
    ASSERT_TRUE(f.run.geo.ext_pointer_present);
    f.touch_chain();
    f.finish();
    const Bytes& img = f.run.image.data;
    const uint32_t start = f.built.bootext_start;
    // The length is a little-endian word at offset 0xA of the bootext. Bytes 00 20 give 0x2000,
    // which puts the checksum in the last byte, start + 0x1FFF, over the 0x1FFF bytes before it.
    const uint16_t length = static_cast<uint16_t>(img[start + 0xA] | img[start + 0xB] << 8);
    EXPECT_EQ(img[start + length - 1], plain_byte_sum(img, start, start + length - 1));
    expect_check_values(f.run);
}

TEST(Finish, PointerFollowsAMovedBlock) {
    ImageSpec plan = one_module_spec(0x100000);
    plan.ncpu.present = true;
    plan.ncpu.data = Bytes(0x800, 0x90);
    Fixture f(plan);
    ASSERT_TRUE(f.run.geo.ext_pointer_present);
    // Adding wrote a larger block lower down.
    f.run.geo.ncpu_start -= 0x1000;
    // Start goes down and size goes up by the same 0x1000, so the end of the block stays where it
    // was.
    f.run.geo.ncpu_size += 0x1000;
    f.run.marks.ncpu_mark = true;
    f.touch_chain();
    f.finish();
    const Bytes& img = f.run.image.data;
    const uint32_t marker = find_extension_marker(img, kZarigEdition);
    ASSERT_NE(marker, kNotFound);
    // The top byte is widened to unsigned before the shift by 24; as an int, a value of 0x80 or
    // more would reach the sign bit.
    uint32_t pointer = static_cast<uint32_t>(img[marker + 11] | img[marker + 12] << 8 | img[marker + 13] << 16 |
                                             static_cast<uint32_t>(img[marker + 14]) << 24);
    // The pointer is the block's start minus the image size in wrapping 32-bit arithmetic. A start
    // of 0xE0000 in a 0x100000 image gives 0xFFFE0000.
    EXPECT_EQ(pointer, f.run.geo.ncpu_start - static_cast<uint32_t>(img.size()));
    expect_check_values(f.run);
}

TEST(Finish, PointerIsWrittenEvenWhenTheLastSwitchFoundNothing) {
    ImageSpec layout = one_module_spec(0x100000);
    layout.ncpu.present = true;
    layout.ncpu.data = Bytes(0x800, 0x90);
    Fixture f(layout);
    f.run.geo.ncpu_start -= 0x1000;
    f.run.geo.ncpu_size += 0x1000;
    // Both marks stand together: the block moved earlier in the run and the last switch failed. If
    // the failure held back the pointer, the image would still point to the block's old place.
    f.run.marks.ncpu_mark = true;
    f.run.marks.loop_failed = true;  // a release that found nothing came last
    f.touch_chain();
    f.finish();
    const Bytes& img = f.run.image.data;
    const uint32_t marker = find_extension_marker(img, kZarigEdition);
    ASSERT_NE(marker, kNotFound);
    EXPECT_EQ(static_cast<uint32_t>(img[marker + 11] | img[marker + 12] << 8 | img[marker + 13] << 16 |
                                    static_cast<uint32_t>(img[marker + 14]) << 24),
              f.run.geo.ncpu_start - static_cast<uint32_t>(img.size()));
    expect_check_values(f.run);
}

TEST(Finish, BlockEraseFreesTheBlock) {
    ImageSpec plan = one_module_spec(0x100000);
    plan.ncpu.present = true;
    plan.ncpu.data = Bytes(0x600, 0x90);
    Fixture f(plan);
    // Copied before finish(), so the expected message and the loop below don't depend on what
    // finishing does to the geometry.
    const uint32_t start = f.run.geo.ncpu_start, size = f.run.geo.ncpu_size;
    ASSERT_EQ(size, 0x600u);
    f.run.marks.block_erase = true;
    f.run.input_slot_empty = true;  // a release-only run
    char line[64];
    snprintf(line, sizeof line, "\n  Free address [%X] of the BIOS\n", start);
    EXPECT_EQ(f.finish(), line);
    // The extra 32 bytes are the trailer behind the block; it must be erased with the block, or a
    // marker for a missing block would remain.
    for (uint32_t i = 0; i < size + 32; ++i) ASSERT_EQ(f.run.image.data[start + i], 0xFF) << i;
    expect_check_values(f.run);
}

TEST(Finish, NothingIsWrittenWhenNothingChanged) {
    Fixture listing(one_module_spec(0x100000));
    listing.run.last_switch = kSwD;
    listing.run.marks.last_took_argument = false;
    listing.finish();
    // The whole image is compared, so even a rewritten check value would show.
    EXPECT_EQ(listing.run.image.data, listing.built.bytes);

    Fixture extract_only(one_module_spec(0x100000));
    extract_only.run.input_slot_empty = true;
    extract_only.finish();
    EXPECT_EQ(extract_only.run.image.data, extract_only.built.bytes);
}

TEST(Finish, ReleaseOnlyRunThatChangedTheImageIsFinished) {
    Fixture f(one_module_spec(0x100000));
    *image_write_span(f.run.image, f.built.chain_start + 7, 1) ^= 0x11;
    // This differs from the extract-only case above by the one chain byte written through
    // image_write_span. An empty slot alone must therefore not stop the finishing.
    f.run.input_slot_empty = true;
    f.finish();
    expect_check_values(f.run);
}

TEST(Finish, TopModuleReleaseErasesAndKeepsTheSums) {
    ImageSpec plan = one_module_spec(0x100000);
    plan.top.present = true;
    plan.top.data = Bytes(0x1000, 0x77);
    plan.top.offset = 0xD0000;
    Fixture f(plan);
    ASSERT_TRUE(f.run.geo.tophole_present());
    ASSERT_EQ(f.run.geo.tophole_size, 0x1000u);
    f.run.marks.top_module_release = true;
    f.finish();
    const uint32_t start = f.run.geo.tophole_start;
    // 0x1020 is the 0x1000-byte module plus its 32-byte trailer.
    for (uint32_t i = 0; i < 0x1020; ++i) ASSERT_EQ(f.run.image.data[start + i], 0xFF) << i;
    expect_check_values(f.run);
}

TEST(Finish, ErrorSummaryRunStillLeavesCorrectSums) {
    Fixture f(one_module_spec(0x100000));
    f.run.error_option = true;
    f.run.exit_code = kSwVga;
    f.touch_chain();
    // Called directly, without finish_image in between. It corrects the sums of a changed image
    // and must leave an untouched one exactly as it was, as the second half shows.
    finish_changed_image(f.run);
    expect_check_values(f.run);
    Fixture untouched(one_module_spec(0x100000));
    finish_changed_image(untouched.run);
    EXPECT_EQ(untouched.run.image.data, untouched.built.bytes);
}

// Finishing twice gives what finishing once gave, in every layout the builder
// makes; computed again here, every check value the layout has holds.
TEST(Finish, FinishingAFinishedImageChangesNothing) {
    for (const NamedPlan& l : builder_layouts()) {
        Fixture f(l.plan);
        // Finished as if changed: the fixture's image has no file to compare with.
        image_may_write(f.run.image);
        f.run.input_slot_empty = false;
        std::string out = f.finish();
        // Must be a copy; a reference would follow the second finish and compare the image with
        // itself.
        const Bytes once = f.run.image.data;
        out += f.finish();
        EXPECT_EQ(f.run.image.data, once) << l.name;
        EXPECT_EQ(out, "") << l.name;

        const Bytes& img = f.run.image.data;
        const Geometry& g = f.run.geo;
        // With the word-sum flag and an IMD area the image-wide sums are not kept, so just the sum
        // byte is checked for such a layout.
        const bool image_sums = !(g.word_sum_flag && l.plan.boot.bb_area_imd);
        if (image_sums) {
            EXPECT_EQ(plain_word_sum(img), 0u) << l.name;
        }
        if (g.word_sum_flag && image_sums) {
            EXPECT_EQ(plain_byte_sum(img, 0, img.size()), 0u) << l.name;
        }
        if (g.has_signature) {
            EXPECT_EQ(img[g.sum_block + 0xFFE], plain_byte_sum(img, g.system_bios_pos, g.sum_block + 0xFFE))
                << l.name;
        }
    }
}

// The layouts whose image-sum word lies among the bytes the sum byte covers.
TEST(Finish, SumWordAmongTheSummedBytesKeepsBothValues) {
    // Counts the layouts that get past the filter, so the test can't pass by skipping them all.
    int inside = 0;
    for (const NamedPlan& l : builder_layouts()) {
        Fixture f(l.plan);
        const Geometry& g = f.run.geo;
        // For a 0x100000 image this is 0xFE054. Changing the word there also changes the sum byte,
        // so the two values have to be solved together.
        const uint64_t word = f.run.image.data.size() - 0x1FAC;
        if (!g.has_signature || g.word_sum_flag || word < g.system_bios_pos || word >= g.sum_block + 0xFFEu) continue;
        ++inside;
        // The distance between the two sum bytes, modulo 256. Both must move by the same amount,
        // so it has to survive finishing.
        const uint8_t gap = static_cast<uint8_t>(f.run.image.data[g.sum_block + 0xFFF] - f.run.image.data[g.sum_block + 0xFFE]);
        image_may_write(f.run.image);
        f.run.input_slot_empty = false;
        EXPECT_EQ(f.finish(), "") << l.name;
        const Bytes& img = f.run.image.data;
        EXPECT_EQ(plain_word_sum(img), 0u) << l.name;
        EXPECT_EQ(img[g.sum_block + 0xFFE], plain_byte_sum(img, g.system_bios_pos, g.sum_block + 0xFFE)) << l.name;
        EXPECT_EQ(static_cast<uint8_t>(img[g.sum_block + 0xFFF] - img[g.sum_block + 0xFFE]), gap) << l.name;
    }
    EXPECT_GE(inside, 2);  // the demo image and the late sum block
}

TEST(Finish, WithoutSignatureTheWordSumIsStillMadeZero) {
    ImageSpec plan = one_module_spec(0x100000);
    plan.boot.present = false;
    Fixture f(plan);
    ASSERT_FALSE(f.run.geo.has_signature);
    f.touch_chain();
    // Proves that the touched byte really upset the sum; otherwise the zero after finishing would
    // show nothing.
    ASSERT_NE(plain_word_sum(f.run.image.data), 0u);
    f.finish();
    EXPECT_EQ(plain_word_sum(f.run.image.data), 0u);
}
