// Image geometry on images laid out by the builder, with the odd bytes poked
// in where a case needs them.
#include <gtest/gtest.h>

#include <cstring>

#include "cli/driver.h"
#include "core/edition.h"
#include "core/run.h"
#include "demo_image.h"
#include "image/geometry.h"
#include "image_builder.h"
#include "module_content.h"
#include "platform/console.h"
#include "plan_fixtures.h"

namespace {

using plan_fixture::build;

// Checks for an ok status on the caller's behalf, so a test that wants another status calls
// compute_geometry itself. The check does not abort: after a failure the caller still gets `g` and
// may report further mismatches that follow from the first.
Geometry geometry(const Bytes& img, const Edition& ed = kZarigEdition, GeometryRequest req = {}) {
    Geometry g;
    EXPECT_EQ(compute_geometry(img, ed, req, &g), GeometryStatus::ok);
    return g;
}

void poke(Bytes& img, uint64_t at, const void* text, size_t len) {
    // A fatal assertion needs a function returning void, and it leaves poke alone, not the calling
    // test. It keeps the memcpy inside the image; the test then runs on with its bytes unchanged.
    ASSERT_LE(at + len, img.size());
    std::memcpy(img.data() + at, text, len);
}
void poke32(Bytes& img, uint64_t at, uint32_t v) {
    uint8_t b[4];
    put32(b, v);
    poke(img, at, b, 4);
}

// One stored module of `size` bytes in the chain.
ImageSpec with_module(ImageSpec s, size_t size) {
    // The spec was taken by value, so the module is added to a copy and the caller's plan keeps
    // its own list.
    ModuleSpec m;
    m.type_id = 0x4080;
    m.name = "vga.rom";
    m.data = make_code(size, 3);
    m.packing = Packing::stored;
    s.modules.push_back(m);
    return s;
}

// A basic image whose System BIOS record has exactly `length` bytes.
ImageSpec bios_of_length(uint32_t size, uint32_t length) {
    ImageSpec s = basic_image_spec(size);
    // The method matters here: an image of five banks or more has its System BIOS recognised by
    // "-lh5-", so a stored record would end the large cases with no_system_bios.
    s.system_bios.packing = Packing::lh5_runs;
    s.system_bios.record_length = length;
    return s;
}

}  // namespace

TEST(Geometry, AddressMapping) {
    // The image ends at 4 GB, so the offset is address plus image size modulo 2^32: 0xFFFD0000 +
    // 0x100000 = 0x1000D0000, which leaves 0xD0000. The same address in a 0x40000 image gives
    // 0x10000.
    EXPECT_EQ(address_to_offset(0xFFFD0000u, 0x100000), 0xD0000u);
    EXPECT_EQ(address_to_offset(0xFFFD0000u, 0x40000), 0x10000u);
    EXPECT_EQ(address_to_offset(0xFFFE0000u, 0x80000), 0x60000u);
    // The inverse subtracts the size, again modulo 2^32: 0xD0000 - 0x100000 is -0x30000, which is
    // 0xFFFD0000.
    EXPECT_EQ(offset_to_address(0xD0000u, 0x100000), 0xFFFD0000u);
    EXPECT_EQ(offset_to_address(0x7E000u, 0x80000), 0xFFFFE000u);
    // An address below the image wraps, as the mapping is modulo 2^32.
    EXPECT_EQ(address_to_offset(0x00001000u, 0x100000), 0x101000u);
}

TEST(Geometry, SmallAndLargeImages) {
    struct Case {
        uint32_t size;
        Packing packing;
        GeometryStatus status;
    } cases[] = {
        // Four banks are small: the record at 0 is found by its type ID, whatever its method.
        {0x40000, Packing::stored, GeometryStatus::ok},
        // Five are large: only a "-lh5-" record counts.
        {0x50000, Packing::stored, GeometryStatus::no_system_bios},
        {0x50000, Packing::lh5_runs, GeometryStatus::ok},
    };
    for (const Case& c : cases) {
        ImageSpec plan = basic_image_spec(c.size);
        plan.system_bios.packing = c.packing;
        Geometry g;
        // Called directly because one case expects a refusal, which the geometry() helper would
        // count as a failure.
        EXPECT_EQ(compute_geometry(build(plan), kZarigEdition, {}, &g), c.status) << std::hex << c.size;
        // The chain start is compared just for accepted images. In both, the record ends within
        // the first 64 KB bank, so the chain begins at the next one, 0x10000.
        if (c.status == GeometryStatus::ok) {
            EXPECT_EQ(g.chain_start, 0x10000u) << std::hex << c.size;
        }
    }
}

TEST(Geometry, SmallImageWithoutSystemBiosRecordAtZero) {
    ImageSpec plan = basic_image_spec(0x40000);
    // With this type ID the record at 0 no longer passes as the System BIOS of a small image. That
    // is no error: the status stays ok and the chain starts at 0.
    plan.system_bios.type_id = 0x4000;
    plan.boot.module_area_end = 0x23000;  // the table says otherwise
    const Geometry g = geometry(build(plan));
    EXPECT_EQ(g.chain_start, 0u);
    // The area ends at 0x20000 although the boot table was given 0x23000, so in this case the
    // table's value is not used.
    EXPECT_EQ(g.module_area_end, 0x20000u);
}

TEST(Geometry, ChainStartFollowsTheSystemBiosRecord) {
    struct Case {
        // A record that stays within its bank puts the chain at the next bank: length 0x8000 gives
        // 0x10000. A longer one puts it one byte past the record's end: 0x18000 gives 0x18001, and
        // 0x10100 + 0x18000 + 1 gives 0x28101.
        uint32_t size, pos, length, chain_start;
    } cases[] = {
        {0x100000, 0, 0x8000, 0x10000},
        {0x100000, 0, 0x18000, 0x18001},
        {0x40000, 0, 0x8000, 0x10000},
        {0x40000, 0, 0x18000, 0x18001},
        // A record that does not begin its bank is measured where it begins.
        {0x100000, 0x10100, 0x18000, 0x28101},
    };
    for (const Case& c : cases) {
        ImageSpec plan = bios_of_length(c.size, c.length);
        plan.system_bios_pos = c.pos;
        const Geometry g = geometry(build(plan));
        EXPECT_EQ(g.system_bios_pos, c.pos);
        EXPECT_EQ(g.chain_start, c.chain_start) << std::hex << c.size << " " << c.length;
    }
}

TEST(Geometry, SystemBiosLengthsThatRunPastTheImage) {
    for (uint32_t size : {0x40000u, 0x100000u}) {
        // Adding a header length to 0xFFFFFFFE in 32 bits would wrap to a small number and put the
        // chain inside the record. The expected chain start is the image size, so the result is
        // held to the end of the image.
        for (uint32_t packed : {0xFFFFFFFEu, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
            Bytes img = build(basic_image_spec(size));
            // In an LHA header the packed size is the 32-bit field at offset 7, after the size
            // byte, the checksum byte and the five method characters. The record starts at 0, so 7
            // is also the file offset.
            poke32(img, 7, packed);
            EXPECT_EQ(geometry(img).chain_start, size) << std::hex << size << " " << packed;
        }
    }
}

TEST(Geometry, SignatureWindow) {
    const uint32_t S = 0x100000;
    {
        // Present in both windows: window A wins.
        ImageSpec plan = basic_image_spec(S);
        plan.boot.signature_offset = 0x8000;
        Bytes img = build(plan);
        // A second signature goes into the last 64 KB, while the builder's own lies in the 64 KB
        // before it. The expected 0xE8000 shows that the lower window is searched first.
        poke(img, S - 0x10000 + 0x100, "*BBSS*", 6);
        const Geometry g = geometry(img);
        EXPECT_EQ(g.signature, S - 0x20000 + 0x8000);
        EXPECT_EQ(g.window_base, S - 0x20000);
    }
    {
        ImageSpec plan = basic_image_spec(S);
        plan.boot.window = 1;
        plan.boot.signature_offset = 0x4000;
        // The area end and sum block move into the last bank along with the signature, because the
        // table's positions are read against the window that holds it: 0xF0000 + 0x3000 and
        // 0xF0000 + 0xE000.
        plan.boot.module_area_end = S - 0x10000 + 0x3000;
        plan.boot.sum_block = S - 0x10000 + 0xE000;
        const Geometry g = geometry(build(plan));
        EXPECT_EQ(g.signature, S - 0x10000 + 0x4000);
        EXPECT_EQ(g.window_base, S - 0x10000);
        EXPECT_EQ(g.module_area_end, S - 0x10000 + 0x3000);
        EXPECT_EQ(g.sum_block, S - 0x10000 + 0xE000);
    }
    {
        ImageSpec plan = basic_image_spec(S);
        plan.boot.present = false;
        const Geometry g = geometry(build(plan));
        EXPECT_FALSE(g.has_signature);
        EXPECT_FALSE(g.split_boot_block);
        EXPECT_FALSE(g.has_bb_position);
        EXPECT_EQ(g.sum_block, 0u);
        // Without a signature the sum block stays 0, yet the module area still gets an end. A
        // nonzero module_area_end is therefore no proof that a boot table was found.
        EXPECT_EQ(g.module_area_end, 0xB000u);
    }
}

TEST(Geometry, SplitBootBlockFromW2) {
    struct Case {
        uint32_t size;
        bool split_layout;
        uint16_t w2;
        bool split;
    } cases[] = {
        {0x100000, true, 0x2003, true},
        {0x100000, false, 0x2000, false},
        {0x50000, true, 0x2003, true},
        // Below five banks the nibble does not split the boot block.
        {0x40000, false, 0x2003, false},
    };
    for (const Case& c : cases) {
        ImageSpec plan = basic_image_spec(c.size);
        plan.boot.split = c.split_layout;
        plan.boot.w2 = c.w2;
        BuiltImage built;
        const Geometry g = geometry(build(plan, &built));
        EXPECT_EQ(g.split_boot_block, c.split) << std::hex << c.size << " " << c.w2;
        if (!c.split) {
            // Unsplit, the sum block lies in the signature's window: a window at 0xE0000 puts it
            // at 0xE2000.
            EXPECT_EQ(g.sum_block, g.window_base + 0x2000) << std::hex << c.size;
        }
        // Checked for split and unsplit cases alike, against the position at which the builder
        // really wrote the block.
        EXPECT_EQ(g.sum_block, built.sum_block);
    }
}

TEST(Geometry, SplitSumBlockBank) {
    const uint32_t S = 0x100000;
    struct Case {
        uint8_t bank;
        uint32_t sum_block;
    } cases[] = {
        {15, S - 0x10000 + 0xE000},  // v = 0xE00F: the last bank
        {14, S - 0x20000 + 0xE000},  // v = 0xE00E: one bank lower
        {12, S - 0x40000 + 0xE000},
    };
    for (const Case& c : cases) {
        ImageSpec plan = basic_image_spec(S);
        plan.boot.split = true;
        plan.boot.bootext_offset = 0xE000;
        // The extension runs from 0xE000 to 0xE800, so its end lies in page 0xE000, which supplies
        // the upper bits of the word checked below.
        plan.boot.bootext_length = 0x800;  // ends in page 0xE000
        plan.boot.sum_bank = c.bank;
        BuiltImage built;
        const Geometry g = geometry(build(plan, &built));
        // The bank nibble counts only for a split boot block, so a failure here would make the
        // remaining comparisons meaningless.
        ASSERT_TRUE(g.split_boot_block);
        // One word carries both parts: the page in the high bits and the bank in the low nibble.
        // Bank 12 gives 0xE00C, and in a 16-bank image that is 0xC0000 + 0xE000 = 0xCE000, or S -
        // 0x40000 + 0xE000.
        EXPECT_EQ(built.words[0], 0xE000 | c.bank);
        EXPECT_EQ(g.sum_block, c.sum_block) << int(c.bank);
    }
}

TEST(Geometry, BootBlockPositions) {
    const uint32_t S = 0x100000;
    {
        ImageSpec plan = basic_image_spec(S);
        // Three different positions are used so that a mix-up between table words shows as a wrong
        // value rather than passing by coincidence.
        plan.boot.module_area_end = S - 0x20000 + 0x1000;
        plan.boot.sum_block = S - 0x20000 + 0xD000;
        plan.boot.bb_position = S - 0x20000 + 0x9000;
        const Geometry g = geometry(build(plan));
        EXPECT_EQ(g.module_area_end, S - 0x20000 + 0x1000);
        EXPECT_EQ(g.sum_block, S - 0x20000 + 0xD000);
        EXPECT_EQ(g.bb_position, S - 0x20000 + 0x9000);
    }
    {
        // Split: the low byte of W12 gives bits 16 to 23, the high byte bits 8 to 15.
        ImageSpec plan = basic_image_spec(S);
        plan.boot.split = true;
        // The low byte 0x0F becomes 0xF0000 and the high byte 0x80 becomes 0x8000, together
        // 0xF8000.
        plan.boot.w12 = 0x800F;
        const Geometry g = geometry(build(plan));
        EXPECT_EQ(g.bb_position, 0xF8000u);
    }
}

TEST(Geometry, WordSumFlag) {
    struct Case {
        int window;
        uint32_t offset;
        bool flag, expect;
    } cases[] = {
        {0, 0x9000, true, true},
        {0, 0x9000, false, false},
        // Fewer than 26 bytes into its window: the byte lies in the other window and is not trusted.
        {1, 20, true, false},
        {1, 26, true, true},
    };
    for (const Case& c : cases) {
        ImageSpec plan = basic_image_spec(0x100000);
        plan.boot.window = c.window;
        plan.boot.signature_offset = c.offset;
        plan.boot.word_sum_flag = c.flag;
        // With the signature in the last bank, the table's positions have to lie in that bank too,
        // from 0xF0000 up. Cases in window 0 keep the builder's defaults.
        if (c.window == 1) {
            plan.boot.module_area_end = 0xF0000;
            plan.boot.sum_block = 0xFE000;
            plan.boot.bb_position = 0xF8000;
        }
        EXPECT_EQ(geometry(build(plan)).word_sum_flag, c.expect) << c.window << " " << c.offset;
    }
}

TEST(Geometry, ExtensionPointer) {
    struct Case {
        // Both 0 and 0xFFFFFFFF, the erased state of flash, mean that there is no pointer. Other
        // values go through the address mapping: 0xFFFE0000 gives 0x60000 in a 0x80000 image and
        // 0xE0000 in a 0x100000 one.
        uint32_t size, pointer;
        bool present;
        uint32_t start;
    } cases[] = {
        {0x80000, 0xFFFE0000, true, 0x60000},
        {0x100000, 0xFFFE0000, true, 0xE0000},
        {0x100000, 0x00000000, false, 0},
        {0x100000, 0xFFFFFFFF, false, 0},
    };
    for (const Case& c : cases) {
        ImageSpec plan = basic_image_spec(c.size);
        plan.bs1.pointer = c.pointer;
        const Geometry g = geometry(build(plan));
        EXPECT_EQ(g.ext_pointer_present, c.present) << std::hex << c.size << " " << c.pointer;
        EXPECT_EQ(g.ncpu_start, c.start);
        // The pointer yields a start but no length. The size comes from a descriptor, and these
        // images were planned without a block, so it stays 0.
        EXPECT_EQ(g.ncpu_size, 0u);
    }
}

TEST(Geometry, NonCompressedBlockSizeFromItsDescriptor) {
    ImageSpec plan = basic_image_spec(0x100000);
    plan.ncpu.present = true;
    plan.ncpu.data = make_microcode_entry(0x6F6, 1, 1, 0x20080101);
    BuiltImage built;
    Bytes img = build(plan, &built);
    Geometry g = geometry(img);
    ASSERT_TRUE(g.ext_pointer_present);
    EXPECT_EQ(g.ncpu_start, built.ncpu_start);
    EXPECT_EQ(g.ncpu_size, 2048u);
    // A descriptor above S - 0x4000 is not looked at.
    std::memset(img.data() + built.ncpu_start + 2048, 0xFF, 32);
    // One byte above the last position examined, 0xFC001 in this image. The builder's own
    // descriptor has just been erased, so nothing else can supply a size.
    poke(img, img.size() - 0x4000 + 1, "*ALIN16*", 8);
    EXPECT_EQ(geometry(img).ncpu_size, 0u);
    // Exactly at the limit the marker is found. The size is the four bytes after it, low byte
    // first, so 34 12 00 00 reads as 0x1234; it is not measured from the block's start.
    poke(img, img.size() - 0x4000, "*ALIN16*\x34\x12\0\0", 12);
    EXPECT_EQ(geometry(img).ncpu_size, 0x1234u);
}

TEST(Geometry, TopHole) {
    const uint32_t S = 0x100000;
    // The module gives the chain some content, so that the last case can hide a decoy trailer
    // 0x100 bytes into it.
    ImageSpec plan = with_module(basic_image_spec(S), 0x1000);
    plan.top.present = true;
    plan.top.offset = 0xD0000;
    plan.top.data = make_code(0x1000, 5);
    BuiltImage built;
    const Bytes img = build(plan, &built);
    const Geometry g = geometry(img);
    // A trailer follows its data and holds the length, so the start is the trailer's position
    // minus that length: 0xD1000 - 0x1000 = 0xD0000.
    EXPECT_EQ(g.tophole_start, 0xD0000u);
    EXPECT_EQ(g.tophole_size, 0x1000u);

    struct Case {
        const char* what;
        uint32_t at;         // where a decoy trailer goes, 0 for none
        // A decoy with an unusable length does not end the search, which goes on to the real
        // trailer. At 0x40000 the length 0x40001 would start the data one byte before the file,
        // whereas 0x100 is usable and wins with a start of 0x3FF00.
        uint32_t length;
        bool support;
        uint32_t start, size;
    } cases[] = {
        {"found", 0, 0, true, 0xD0000, 0x1000},
        {"no support", 0, 0, false, 0, 0},
        {"erased length skipped", 0x40000, 0xFFFFFFFF, true, 0xD0000, 0x1000},
        {"zero length skipped", 0x40000, 0, true, 0xD0000, 0x1000},
        {"length past the file start skipped", 0x40000, 0x40001, true, 0xD0000, 0x1000},
        {"first trailer wins", 0x40000, 0x100, true, 0x40000 - 0x100, 0x100},
        {"inside the chain not seen", built.chain_start + 0x100, 0x100, true, 0xD0000, 0x1000},
    };
    for (const Case& c : cases) {
        // Each case works on a fresh copy, so one decoy cannot influence the next case.
        Bytes x = img;
        // Bit 0x10 of byte 15 in the "*BS1" block announces top-hole support. With it cleared the
        // trailer is ignored, though it is still in the image.
        if (!c.support) x[built.bs1 + 15] &= static_cast<uint8_t>(~0x10);
        if (c.at) {
            poke(x, c.at, "$TopHole", 8);
            poke32(x, c.at + 8, c.length);
        }
        const Geometry h = geometry(x);
        EXPECT_EQ(h.tophole_start, c.start) << c.what;
        EXPECT_EQ(h.tophole_size, c.size) << c.what;
        EXPECT_EQ(h.tophole_present(), c.size != 0) << c.what;
    }
}

TEST(Geometry, TopHoleTrailerAtTheEndOfTheFile) {
    // With the module area reaching into the last bank, and a chain end that
    // puts a window start near it, the search windows reach the file's end.
    const uint32_t S = 0x100000;
    ImageSpec plan = with_module(basic_image_spec(S), 0x1000);
    plan.boot.window = 1;
    plan.boot.signature_offset = 0x100;
    plan.boot.module_area_end = S - 0x1000;
    plan.boot.sum_block = S - 0x10000 + 0x2000;
    plan.boot.bb_position = S - 0x10000 + 0x3000;
    // Keeps the builder from putting a reset vector into the last bytes, where the trailers below
    // are written.
    plan.reset_vector = false;
    const Bytes img = build(plan);
    Bytes cut = img;
    poke(cut, S - 8, "$TopHole", 8);  // no room for its length
    EXPECT_FALSE(geometry(cut).tophole_present());
    Bytes whole = img;
    // Marker and length take 8 + 4 bytes, so S - 12 is the last place a whole trailer fits. Its
    // length 0x20 puts the data at 0xFFFF4 - 0x20 = 0xFFFD4.
    poke(whole, S - 12, "$TopHole", 8);
    poke32(whole, S - 4, 0x20);
    const Geometry g = geometry(whole);
    EXPECT_EQ(g.tophole_start, S - 12 - 0x20);
    EXPECT_EQ(g.tophole_size, 0x20u);
}

TEST(Geometry, MarkersAtTheEndOfTheFile) {
    const uint32_t S = 0x100000;
    ImageSpec plan = basic_image_spec(S);
    // The builder's signature, "*BS1" block and reset vector are all left out, so whatever is
    // found below must come from the poked bytes.
    plan.boot.present = false;
    plan.bs1.present = false;
    plan.reset_vector = false;
    const Bytes plain = build(plan);
    {
        Bytes img = plain;
        poke(img, S - 4, "*BS1", 4);
        EXPECT_FALSE(geometry(img).ext_pointer_present);
        // The pointer is the 32-bit value 11 bytes after the marker, so S - 15 is the last
        // position where all of it fits. Writing it at S - 4 also overwrites the marker of the
        // first attempt.
        poke(img, S - 15, "*BS1", 4);
        poke32(img, S - 4, 0xFFFF0000u);
        const Geometry g = geometry(img);
        EXPECT_TRUE(g.ext_pointer_present);
        EXPECT_EQ(g.ncpu_start, S - 0x10000);
    }
    {
        // A signature whose table would run past the file is no signature.
        Bytes img = plain;
        // The marker itself fits exactly, but the table words behind it would not.
        poke(img, S - 6, "*BBSS*", 6);
        EXPECT_FALSE(geometry(img).has_signature);
        Bytes fits = plain;
        // Here 14 bytes follow the six of the marker, which is room enough for the table.
        poke(fits, S - 20, "*BBSS*", 6);
        EXPECT_TRUE(geometry(fits).has_signature);
    }
}

TEST(Geometry, ParagraphMarkerSearch) {
    struct Case {
        const char* what;
        int64_t at;    // marker position from the start, -1 for none
        Bytes after;   // bytes of the following block
        bool check;
        // Without the check the result is the distance from the start to just past the marker's
        // 16-byte block. A miss gives 0x1E000, the same as a marker at 0x1DFF0, so that value
        // alone does not tell the two apart. With the check the result is 1 or 0, and 0 covers
        // both a missing marker and a missing 55 AA.
        uint32_t result;
    } cases[] = {
        {"first block", 0, {}, false, 16},
        {"none", -1, {}, false, 0x1E000},
        {"block 0x1DFF0", 0x1DFF0, {}, false, 0x1E000},
        {"block 0x1E000, the last examined", 0x1E000, {}, false, 0x1E010},
        {"not on a boundary", 0x108, {}, false, 0x1E000},
        {"option ROM after it", 0x100, {0x55, 0xAA}, true, 1},
        {"no option ROM after it", 0x100, {0x55, 0x00}, true, 0},
        {"none, with the check", -1, {}, true, 0},
    };
    for (const Case& c : cases) {
        Bytes img(0x40000, 0xFF);
        const uint64_t start = 0x10000;
        if (c.at >= 0) {
            std::memcpy(img.data() + start + c.at, "*BT-VGA*", 8);
            // The option ROM bytes go 16 past the marker, to the start of the following block,
            // where the check looks for them.
            if (!c.after.empty()) std::memcpy(img.data() + start + c.at + 16, c.after.data(), c.after.size());
        }
        EXPECT_EQ(paragraph_marker_search(img, start, "*BT-VGA*", c.check), c.result) << c.what;
    }
    // Blocks past the end of the image never match, and the check reads nothing past it.
    Bytes img(0x20000, 0xFF);
    std::memcpy(img.data() + 0x20000 - 16, "BtBkVgaRom", 10);
    // The search starts at 0x1FFE0 and matches in its second block, at 0x1FFF0, so the result is
    // 16 + 16 = 32.
    EXPECT_EQ(paragraph_marker_search(img, 0x20000 - 32, "BtBkVgaRom", false), 32u);
    // The block to be checked would begin at 0x20000, the end of the image, so the answer is 0.
    EXPECT_EQ(paragraph_marker_search(img, 0x20000 - 32, "BtBkVgaRom", true), 0u);
}

TEST(Geometry, LocateArena) {
    const uint32_t S = 0x100000;
    ImageSpec plan = basic_image_spec(S);
    plan.arena.present = true;
    plan.arena.marker_pos = S - 0x18000;
    plan.arena.size = 0x1000;
    const Bytes img = build(plan);
    ArenaBounds a = locate_arena(img);
    ASSERT_TRUE(a.found);
    EXPECT_EQ(a.marker, S - 0x18000);
    // The marker and the size share one 16-byte block, and the arena proper begins after it:
    // 0xE8010 up to 0xE9010.
    EXPECT_EQ(a.start, S - 0x18000 + 16);
    EXPECT_EQ(a.end, S - 0x18000 + 16 + 0x1000);

    // A size that reaches past the image ends the arena with the image.
    Bytes late(0x20000, 0xFF);
    // The twelve marker characters are followed by the size bytes FF FF. 0x1D010 + 0xFFFF =
    // 0x2D00F lies past the 0x20000-byte image, so the end is cut to 0x20000.
    std::memcpy(late.data() + 0x1D000, "BTZARIGARENA\xFF\xFF", 14);
    a = locate_arena(late);
    ASSERT_TRUE(a.found);
    EXPECT_EQ(a.start, 0x1D010u);
    EXPECT_EQ(a.end, 0x20000u);

    EXPECT_FALSE(locate_arena(build(basic_image_spec(S))).found);
    EXPECT_FALSE(locate_arena(Bytes(0x1000, 0xFF)).found);
}

TEST(Geometry, TargetOffset) {
    struct Case {
        uint32_t size;
        const Edition* ed;
        bool first;
        // A target equal to the image size means that no target was set. An offset inside the
        // image results only when the top hole comes first, the address is nonzero and the edition
        // is kZarigEdition.
        uint32_t address, target;
    } cases[] = {
        {0x100000, &kZarigEdition, true, 0xFFFD0000, 0xD0000},
        {0x40000, &kZarigEdition, true, 0xFFFD0000, 0x10000},
        {0x100000, &kZarigEdition, false, 0xFFFD0000, 0x100000},
        {0x100000, &kZarigEdition, true, 0, 0x100000},  // /TOPHOLE without an address
        {0x100000, &kLegacyEdition, true, 0xFFFD0000, 0x100000},
    };
    for (const Case& c : cases) {
        GeometryRequest req;
        req.tophole_first = c.first;
        req.tophole_address = c.address;
        EXPECT_EQ(geometry(build(basic_image_spec(c.size)), *c.ed, req).target_offset, c.target)
            << std::hex << c.size << " " << c.address;
    }
}

TEST(Geometry, LogoOptionByte) {
    ImageSpec plan = basic_image_spec(0x80000);
    plan.logo_option = 0xB1;
    EXPECT_EQ(geometry(build(plan)).logo_option, 0xB1);
}

TEST(Geometry, RefusedImages) {
    struct Case {
        // 0x1FFFF is one byte short of 128 KB. The erased 1 MB image passes the size test and
        // fails on the System BIOS search instead, which gives the other message.
        Bytes img;
        const char* message;
    } cases[] = {
        {Bytes(0x1FFFF, 0xFF), "x.bin file is too small for a BIOS image (less than 128 KB).\n"},
        {Bytes(), "x.bin file is too small for a BIOS image (less than 128 KB).\n"},
        {Bytes(0x100000, 0xFF), "x.bin file has no System BIOS module (no \"-lh5-\" found).\n"},
    };
    // The leading :: on Run is needed because a TEST body belongs to a class derived from
    // testing::Test, whose own Run member would otherwise hide the type.
    for (const Case& c : cases) {
        ::Run run;
        run.ed = &kZarigEdition;
        run.image_name = "x.bin";
        run.image.data = c.img;
        // Capturing has to start before the call, as the refusal text goes to the console; the
        // caller gets nothing but false.
        con_capture_begin();
        EXPECT_FALSE(discover_geometry(run));
        EXPECT_EQ(con_capture_end(), c.message);
    }
    // The smallest image with a boot-block window is accepted.
    ::Run run;
    run.ed = &kZarigEdition;
    run.image.data = build(basic_image_spec(0x20000));
    con_capture_begin();
    EXPECT_TRUE(discover_geometry(run));
    EXPECT_EQ(con_capture_end(), "");
    // On success the result is left in run.geo, and the empty capture above shows that nothing was
    // printed.
    EXPECT_EQ(run.geo.size, 0x20000u);
}

TEST(Geometry, EarlierEdition) {
    const uint32_t S = 0x100000;
    {
        // The System BIOS search takes any "-lh" method.
        ImageSpec plan = basic_image_spec(S);
        plan.system_bios.packing = Packing::stored;
        plan.system_bios_pos = 0x20000;
        const Bytes img = build(plan);
        Geometry g;
        // The same bytes are refused by one edition and accepted by the other, since a stored
        // record is not "-lh5-". The record lies in the bank at 0x20000, so the chain starts at
        // 0x30000.
        EXPECT_EQ(compute_geometry(img, kZarigEdition, {}, &g), GeometryStatus::no_system_bios);
        g = geometry(img, kLegacyEdition);
        EXPECT_EQ(g.system_bios_pos, 0x20000u);
        EXPECT_EQ(g.chain_start, 0x30000u);
    }
    ImageSpec plan = basic_image_spec(S);
    plan.ncpu.present = true;
    plan.ncpu.data = Bytes(0x400, 0x90);
    plan.top.present = true;
    plan.top.offset = 0xC0000;
    plan.top.data = Bytes(0x100, 0x11);
    BuiltImage built;
    const Bytes img = build(plan, &built);
    {
        // The block is known by its descriptor at the top of the area; no top hole.
        GeometryRequest req;
        // Without this request the "*BS1" pointer would be reported as present. Turning it off
        // shows that the block is found by its descriptor alone.
        req.pointer_wanted = false;
        const Geometry g = geometry(img, kLegacyEdition, req);
        EXPECT_FALSE(g.ext_pointer_present);
        EXPECT_EQ(g.ncpu_size, 0x400u);
        // The 32-byte descriptor ends at the module area's end and the 0x400 bytes of data come
        // directly before it.
        EXPECT_EQ(g.ncpu_start, built.module_area_end - 0x400 - 32);
        EXPECT_FALSE(g.tophole_present());
        // The same image does report its top hole under the default edition, so the miss above
        // comes from the edition and not from the layout.
        EXPECT_TRUE(geometry(img).tophole_present());
    }
    {
        // A block lower down is no block for the earlier edition.
        ImageSpec low = plan;
        // Moves the block away from the top of the area. The pointer is still read and gives
        // ext_block_start, but no size is taken.
        low.ncpu.start = 0x90000;
        const Geometry g = geometry(build(low), kLegacyEdition);
        EXPECT_EQ(g.ncpu_size, 0u);
        EXPECT_TRUE(g.ext_pointer_present);
        EXPECT_EQ(g.ext_block_start, 0x90000u);
    }
    {
        // Its "*BS1" search ends at S - 0x4004.
        ImageSpec none = basic_image_spec(S);
        none.bs1.present = false;
        Bytes x = build(none);
        poke(x, S - 0x4003, "*BS1", 4);
        // The pointer sits 11 bytes after the marker. 0xFFF00000 maps to offset 0 in a 1 MB image,
        // which still counts as a pointer being present.
        poke32(x, S - 0x4003 + 11, 0xFFF00000u);
        EXPECT_FALSE(geometry(x, kLegacyEdition).ext_pointer_present);
        EXPECT_TRUE(geometry(x).ext_pointer_present);
        // One byte lower, the new marker overwrites the first three bytes of the old one, so a
        // single marker is left. It ends exactly at S - 0x4000.
        poke(x, S - 0x4004, "*BS1", 4);
        poke32(x, S - 0x4004 + 11, 0xFFF00000u);
        EXPECT_TRUE(geometry(x, kLegacyEdition).ext_pointer_present);
    }
}

TEST(Geometry, EarlierEditionReadsThePointerForAListingOrARelease) {
    ImageSpec plan = basic_image_spec(0x100000);
    plan.ncpu.present = true;
    plan.ncpu.data = Bytes(0x400, 0x90);
    const Bytes img = build(plan);
    struct Case {
        std::vector<std::string> args;
        int first_switch;
        bool read;
    } cases[] = {
        {{"zarig-legacy", "bios.bin", "/d"}, kSwD, true},
        {{"zarig-legacy", "bios.bin", "/vga", "RELEASE"}, kSwVga, true},
        {{"zarig-legacy", "bios.bin", "/vga", "vga.rom"}, kSwVga, false},
        {{"zarig-legacy", "bios.bin", "/vga"}, kSwVga, false},
    };
    for (const Case& c : cases) {
        for (const Edition* ed : {&kLegacyEdition, &kZarigEdition}) {
            ::Run run;
            run.ed = ed;
            run.args = c.args;
            // The switch is args[2], after the program and image names. Its neighbour matters too:
            // /vga followed by RELEASE reads the pointer, while /vga with a file name or with
            // nothing does not.
            run.first_switch_index = 2;
            run.first_switch = c.first_switch;
            run.image.data = img;
            ASSERT_TRUE(discover_geometry(run));
            // The default edition reads the pointer whatever the switch; for the earlier one the
            // case decides.
            EXPECT_EQ(run.geo.ext_pointer_present, ed == &kZarigEdition || c.read) << c.args.back();
        }
    }
}

TEST(Geometry, DemoImage) {
    BuiltImage built;
    const Bytes img = build(demo_image_spec(), &built);
    const Geometry g = geometry(img);
    EXPECT_EQ(g.size, 0x100000u);
    EXPECT_TRUE(g.has_signature);
    // Most expectations use the positions reported by the builder rather than constants, so the
    // demo layout can shift without this test being edited. The image size and the System BIOS at
    // 0 are fixed.
    EXPECT_EQ(g.signature, built.signature);
    EXPECT_TRUE(g.split_boot_block);
    EXPECT_EQ(g.sum_block, built.sum_block);
    EXPECT_EQ(g.module_area_end, built.module_area_end);
    EXPECT_EQ(g.bb_position, built.bb_position);
    EXPECT_EQ(g.system_bios_pos, 0u);
    EXPECT_EQ(g.chain_start, built.chain_start);
    EXPECT_TRUE(g.ext_pointer_present);
    EXPECT_EQ(g.ncpu_start, built.ncpu_start);
    EXPECT_EQ(g.ncpu_size, built.ncpu_size);
    EXPECT_EQ(g.tophole_start, built.top_start);
    EXPECT_EQ(g.tophole_size, built.top_size);
    // The arena is not part of Geometry; locate_arena finds it from the image bytes alone.
    const ArenaBounds a = locate_arena(img);
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.start, built.arena_start);
    EXPECT_EQ(a.end, built.arena_end);
}
