// Finishing on images laid out by the builder: every check value is verified
// by computing it again here.
#include <gtest/gtest.h>

#include <cstring>

#include "cli/driver.h"
#include "core/edition.h"
#include "core/run.h"
#include "image/finish.h"
#include "image/geometry.h"
#include "image_builder.h"
#include "plain_sums.h"
#include "platform/console.h"

namespace {



// A run over a built image, as the driver has it after the switch loop.
struct Fixture {
    BuiltImage built;
    Run run;

    explicit Fixture(const ImageSpec& plan) {
        std::string error;
        EXPECT_TRUE(build_image(plan, &built, &error)) << error;
        run.ed = &kZarigEdition;
        run.image.data = built.bytes;
        run.image.on_disk = built.bytes;
        run.image.checkpoint = built.bytes;
        run.image.loaded = true;
        con_capture_begin();
        EXPECT_TRUE(discover_geometry(run));
        con_capture_end();
        run.last_switch = kSwVga;
        run.marks.last_took_argument = true;
    }
    // What an add switch would have done to the chain.
    void touch_chain() {
        run.image.data[built.chain_end + 100] ^= 0x5A;
        run.input_slot_empty = false;
    }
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

void expect_check_values(const Run& run) {
    const Bytes& img = run.image.data;
    const Geometry& g = run.geo;
    ASSERT_TRUE(g.has_signature);
    // The image sums are made after the sum bytes; where their words lie inside
    // the range the sum bytes cover, the sum bytes cannot hold afterwards.
    const uint64_t covered_end = uint64_t{g.sum_block} + 0xFFE;
    const uint64_t late_from = g.word_sum_flag ? g.bb_position : img.size() - 0x1FAC;
    if (late_from >= covered_end) {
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
    f.run.geo.ncpu_size += 0x1000;
    f.run.marks.ncpu_mark = true;
    f.touch_chain();
    f.finish();
    const Bytes& img = f.run.image.data;
    const uint32_t marker = find_extension_marker(img, kZarigEdition);
    ASSERT_NE(marker, kNotFound);
    uint32_t pointer = static_cast<uint32_t>(img[marker + 11] | img[marker + 12] << 8 | img[marker + 13] << 16 |
                                             static_cast<uint32_t>(img[marker + 14]) << 24);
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
    const uint32_t start = f.run.geo.ncpu_start, size = f.run.geo.ncpu_size;
    ASSERT_EQ(size, 0x600u);
    f.run.marks.block_erase = true;
    f.run.input_slot_empty = true;  // a release-only run
    char line[64];
    snprintf(line, sizeof line, "\n  Free address [%X] of the BIOS\n", start);
    EXPECT_EQ(f.finish(), line);
    for (uint32_t i = 0; i < size + 32; ++i) ASSERT_EQ(f.run.image.data[start + i], 0xFF) << i;
    expect_check_values(f.run);
}

TEST(Finish, NothingIsWrittenWhenNothingChanged) {
    Fixture listing(one_module_spec(0x100000));
    listing.run.last_switch = kSwD;
    listing.run.marks.last_took_argument = false;
    listing.finish();
    EXPECT_EQ(listing.run.image.data, listing.built.bytes);

    Fixture extract_only(one_module_spec(0x100000));
    extract_only.run.input_slot_empty = true;
    extract_only.finish();
    EXPECT_EQ(extract_only.run.image.data, extract_only.built.bytes);
}

TEST(Finish, ReleaseOnlyRunThatChangedTheImageIsFinished) {
    Fixture f(one_module_spec(0x100000));
    f.run.image.data[f.built.chain_start + 7] ^= 0x11;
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
    for (uint32_t i = 0; i < 0x1020; ++i) ASSERT_EQ(f.run.image.data[start + i], 0xFF) << i;
    expect_check_values(f.run);
}

TEST(Finish, ErrorSummaryRunStillLeavesCorrectSums) {
    Fixture f(one_module_spec(0x100000));
    f.run.error_option = true;
    f.run.exit_code = kSwVga;
    f.touch_chain();
    finish_changed_image(f.run);
    expect_check_values(f.run);
    Fixture untouched(one_module_spec(0x100000));
    finish_changed_image(untouched.run);
    EXPECT_EQ(untouched.run.image.data, untouched.built.bytes);
}
