// The image builder: its records decode (with our decoder and with lhasa),
// its parts lie where the firmware looks for them, and its check values hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "demo_image.h"
#include "e2e_util.h"
#include "image/geometry.h"
#include "image/record.h"
#include "image_builder.h"
#include "lh5/crc16.h"
#include "lh5/lh5_decoder.h"
#include "module_content.h"
#include "plan_fixtures.h"
#include "platform/files.h"

namespace {

// Adds the bytes from "from" up to but not including "to", modulo 256. A check byte's own position
// can thus be passed as the end to leave it out.
unsigned sum8(const Bytes& b, uint64_t from, uint64_t to) {
    unsigned s = 0;
    for (uint64_t i = from; i < to; ++i) s += b[i];
    return s & 0xFF;
}

// Adds little-endian 16-bit words modulo 65536. A last odd byte is left out, and an empty buffer
// gives 0.
unsigned sum16(const Bytes& b) {
    unsigned s = 0;
    for (size_t i = 0; i + 1 < b.size(); i += 2) s += le16(b.data() + i);
    return s & 0xFFFF;
}

// Returns the record even if making it failed, since the check is non-fatal. Tests that expect a
// refusal call make_record directly.
Bytes record_of(const ModuleSpec& m) {
    Bytes a;
    std::string error;
    EXPECT_TRUE(make_record(m, &a, &error)) << error;
    return a;
}

// A VGA ROM slot module.
ModuleSpec module(const Bytes& data, Packing packing, const std::string& name = "m.bin") {
    return plan_fixture::module(0x4080, name, data, packing);
}

// Decodes the "-lh5-" data of an archive with the tool's decoder.
bool decode(const Bytes& archive, Bytes* out) {
    RecordHeader h = parse_record_header(archive.data(), archive.size());
    // The header size leaves out the header's first two bytes, so a header size of 37 puts the
    // data at offset 39.
    const size_t data = size_t{h.header_size} + 2;
    // A header that claims more packed data than the buffer holds fails here, before the decoder
    // is handed a length that runs past the end.
    if (archive.size() < data + h.packed_size) return false;
    Lh5Decoder d;
    decode_start(d, archive.data() + data, h.packed_size, h.packed_size);
    uint8_t window[kLh5Window];
    out->clear();
    // The original size drives the loop, not the packed size, so padding behind the packed data is
    // never turned into output. With an 8192-byte window, 70000 bytes take eight full chunks and
    // one of 4464. An original size of 0 skips the loop and succeeds with empty output.
    for (uint32_t left = h.original_size; left;) {
        const unsigned n = left < kLh5Window ? left : kLh5Window;
        if (decode_chunk(d, window, n) != Lh5Status::ok) return false;
        out->insert(out->end(), window, window + n);
        left -= n;
    }
    return true;
}

BuiltImage build(const ImageSpec& plan) {
    BuiltImage b;
    std::string error;
    EXPECT_TRUE(build_image(plan, &b, &error)) << error;
    return b;
}

// Repeats one block of "period" bytes, cutting the last copy short where needed. The period also
// goes to make_code as its second argument. It must not be 0 when size is above 0, because of the
// remainder below.
Bytes periodic(size_t size, size_t period) {
    Bytes p = make_code(period, static_cast<uint32_t>(period)), d(size);
    for (size_t i = 0; i < size; ++i) d[i] = p[i % period];
    return d;
}

}  // namespace

// The periods sit on both sides of the format's reach: "-lh5-" can copy from at most 8192 bytes
// back, so a period of 8192 can still be matched while 8193 is one byte too far. The empty and the
// one-byte input cover streams with nothing to repeat.
TEST(ImageBuilder, RunStreamRecordsDecode) {
    struct Case {
        const char* what;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"two bytes", {0x42, 0x42}},
        {"long run", Bytes(70000, 0)},
        {"code", make_code(3000, 9)},
        {"period 1000", periodic(50000, 1000)},
        {"period 8192", periodic(40000, 8192)},
        {"period 8193, beyond the window", periodic(20000, 8193)},
        {"System BIOS", basic_image_spec(0x100000).system_bios.data},
    };
    for (const Case& c : cases) {
        const Bytes a = record_of(module(c.data, Packing::lh5_runs));
        RecordHeader h = parse_record_header(a.data(), a.size());
        ASSERT_EQ(std::memcmp(a.data() + 2, "-lh5-", 5), 0) << c.what;
        EXPECT_EQ(h.original_size, c.data.size()) << c.what;
        // The CRC of the unpacked data follows the name, which starts at offset 22. For the five
        // letters of "m.bin" that is offset 27.
        EXPECT_EQ(le16(a.data() + 22 + h.name_length), crc16(c.data.data(), c.data.size())) << c.what;
        EXPECT_EQ(a.size(), record_length(h)) << c.what;  // the archive: record and end byte
        Bytes back;
        ASSERT_TRUE(decode(a, &back)) << c.what;
        EXPECT_EQ(back, c.data) << c.what;
    }
}

// Reads the records with an independent implementation, so a mistake shared by the builder and the
// decoder in this program can't hide.
TEST(ImageBuilder, RunStreamRecordsReadByLhasa) {
    std::string lhasa;
    // The loop doesn't stop at a hit, so the last folder in the list that has the program wins.
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (access((std::string(dir) + "lhasa").c_str(), X_OK) == 0) lhasa = std::string(dir) + "lhasa";
    ASSERT_FALSE(lhasa.empty()) << "Debian's lhasa is not installed (apt-get install lhasa)";
    e2e::Scratch dir;
    for (const Bytes& data : {basic_image_spec(0x100000).system_bios.data, periodic(30000, 777), Bytes(1, 7)}) {
        ModuleSpec m = module(data, Packing::lh5_runs, "sysbios.bin");
        // The record is built once to measure it and again, by the line below, with 100 bytes more
        // than that.
        m.record_length = static_cast<uint32_t>(record_of(m).size() + 100);  // padded data is still read
        dir.write("a.lzh", record_of(m));
        e2e::Invocation inv;
        inv.program = lhasa;
        // The "p" command writes the unpacked file to standard output and "q" silences the
        // messages around it, so the output can be compared byte for byte with the data.
        inv.args = {"-pq", dir.file("a.lzh")};
        const e2e::Output out = e2e::run(inv);
        EXPECT_EQ(out.code, 0) << out.err;
        EXPECT_EQ(Bytes(out.out.begin(), out.out.end()), data);
    }
}

// Checks the header fields of stored, addressed and padded records, then the requests that
// make_record must refuse.
TEST(ImageBuilder, RecordHeaders) {
    const Bytes data = make_code(500, 4);
    {
        const Bytes a = record_of(module(data, Packing::stored, "original.tmp"));
        RecordHeader h = parse_record_header(a.data(), a.size());
        EXPECT_EQ(std::memcmp(a.data() + 2, "-lh0-", 5), 0);
        // The header size is 25 plus the name's length, here 25 + 12.
        EXPECT_EQ(h.header_size, 37);  // a 12-byte name: data at offset 39
        EXPECT_EQ(Bytes(a.begin() + 39, a.begin() + 39 + 500), data);
        EXPECT_EQ(h.packed_size, 500u);
        EXPECT_EQ(h.type_id, 0x4080);
        EXPECT_EQ(h.header_sum, compute_header_sum(a.data()));
    }
    {
        // The ID offset is written after the header sum, as for an addressed ISA ROM.
        ModuleSpec m = module(data, Packing::stored, "isa.rom");
        m.type_id = 0x40A0;
        m.id_offset = 0xE000;
        Bytes a = record_of(m);
        EXPECT_EQ(le16(a.data() + kRecIdOffset), 0xE000);
        EXPECT_NE(a[kRecHeaderSum], compute_header_sum(a.data()));
        // With the field cleared the header has the bytes its sum was taken over, so the stored
        // sum must agree again. This pins the order of the two writes.
        put16(a.data() + kRecIdOffset, 0);
        EXPECT_EQ(a[kRecHeaderSum], compute_header_sum(a.data()));
    }
    {
        ModuleSpec m = module(data, Packing::lh5_runs);
        m.record_length = 0x1000;
        const Bytes a = record_of(m);
        RecordHeader h = parse_record_header(a.data(), a.size());
        // The padding counts towards the record's length, so a walk from record to record steps
        // over it. The decoded data must still be the original 500 bytes.
        EXPECT_EQ(record_length(h), 0x1000u);
        EXPECT_EQ(h.header_sum, compute_header_sum(a.data()));
        Bytes back;
        ASSERT_TRUE(decode(a, &back));
        EXPECT_EQ(back, data);
    }
    // Each spec comes from a lambda called on the spot, so that one field can be changed inside
    // the initialiser. The 231-letter name is the first length that can't fit: 25 + 231 is 256,
    // one more than the header size byte holds.
    struct Bad {
        const char* what;
        ModuleSpec m;
    } bad[] = {
        {"stored records cannot be padded", [&] {
             ModuleSpec m = module(data, Packing::stored);
             m.record_length = 0x1000;
             return m;
         }()},
        {"shorter than the record", [&] {
             ModuleSpec m = module(make_code(5000, 1), Packing::lh5_runs);
             m.record_length = 0x100;
             return m;
         }()},
        {"name too long", module(data, Packing::stored, std::string(231, 'n'))},
    };
    for (const Bad& b : bad) {
        Bytes a;
        std::string error;
        // A refusal must return false and also leave an error text.
        EXPECT_FALSE(make_record(b.m, &a, &error)) << b.what;
        EXPECT_FALSE(error.empty()) << b.what;
    }
}

// Mixes stored and packed records, since they differ in the last byte they leave behind.
TEST(ImageBuilder, ChainRecordsLieEndToEnd) {
    ImageSpec plan = basic_image_spec(0x100000);
    plan.modules = {module(make_code(3000, 1), Packing::stored, "a.rom"),
                    module(Bytes(4000, 0x11), Packing::lh5_runs, "b.rom"),
                    module(make_code(100, 2), Packing::stored, "c.rom")};
    const BuiltImage b = build(plan);
    // A fatal check, because the loop below indexes three positions.
    ASSERT_EQ(b.module_pos.size(), 3u);
    EXPECT_EQ(b.module_pos[0], b.chain_start);
    for (size_t i = 0; i < 3; ++i) {
        RecordHeader h = read_record_header(b.bytes, b.module_pos[i]);
        EXPECT_EQ(record_length(h), b.module_length[i]);
        const uint32_t end = b.module_pos[i] + b.module_length[i];
        // Each record must end exactly where the next begins, and the third where the chain ends.
        // A gap or an overlap would break a walk that advances by record length.
        EXPECT_EQ(i + 1 < 3 ? b.module_pos[i + 1] : b.chain_end, end);
        // A stored record leaves its separator erased, as adding does; a packed one carries 0x00.
        EXPECT_EQ(b.bytes[end - 1], i == 1 ? 0x00 : 0xFF) << i;
    }
    EXPECT_TRUE(is_end_of_chain(read_record_header(b.bytes, b.chain_end)));
}

// Recomputes each check value from the finished bytes. The values cover overlapping ranges, so a
// sum written in the wrong order would spoil one that was already in place.
TEST(ImageBuilder, CheckValues) {
    struct Case {
        const char* what;
        ImageSpec plan;
    } cases[] = {
        {"1 MiB", basic_image_spec(0x100000)},
        {"256 KiB", basic_image_spec(0x40000)},
        {"split", [] {
             ImageSpec s = basic_image_spec(0x100000);
             s.boot.split = true;
             return s;
         }()},
        {"word-sum flag", [] {
             ImageSpec s = basic_image_spec(0x100000);
             s.boot.word_sum_flag = true;
             s.boot.sum_block = 0xE6000;
             s.boot.bb_position = 0xE8000;
             return s;
         }()},
        {"demo", demo_image_spec()},
    };
    for (const Case& c : cases) {
        const BuiltImage b = build(c.plan);
        const Bytes& img = b.bytes;
        EXPECT_EQ(sum16(img), 0u) << c.what;
        // The byte sum over the whole image is expected to be 0 just for plans with the word-sum
        // flag; the 16-bit sum above holds for every plan.
        if (c.plan.boot.word_sum_flag) {
            EXPECT_EQ(sum8(img, 0, img.size()), 0u) << c.what;
        }
        // The word at offset 0xA is the block's length including its check byte. A length of 0x100
        // therefore puts the check byte at start + 0xFF, and it holds the sum of the 0xFF bytes
        // before it.
        const uint16_t length = le16(img.data() + b.bootext_start + 0xA);
        EXPECT_EQ(b.bootext_checksum, b.bootext_start + length - 1u) << c.what;
        EXPECT_EQ(img[b.bootext_checksum], sum8(img, b.bootext_start, b.bootext_checksum)) << c.what;
        // Where the image sums are kept above the sum block's range, the first sum byte is the range's sum.
        const uint64_t first = uint64_t{b.sum_block} + 0xFFE;
        // The image sums lie at bb_position with the word-sum flag and otherwise 0x1FAC below the
        // image's end, which is 0xFE054 for 1 MiB. If that place is below the first sum byte, they
        // fall where they can alter the range's sum, so the comparison is left out.
        const uint64_t late = c.plan.boot.word_sum_flag ? b.bb_position : img.size() - 0x1FAC;
        if (late >= first) {
            EXPECT_EQ(img[first], sum8(img, b.system_bios_pos, first)) << c.what;
        }
        // Both sum bytes start erased, so the second follows the first.
        EXPECT_EQ(img[first + 1], img[first]) << c.what;
    }
}

// With the area marked as IMD, its first 1024 bytes must hold the tag and then 1020 erased bytes.
// An image sum written there would show as a byte other than 0xFF.
TEST(ImageBuilder, ImdAreaKeepsItsBytesAndGetsNoImageSums) {
    ImageSpec s = basic_image_spec(0x100000);
    s.boot.word_sum_flag = true;
    s.boot.bb_area_imd = true;
    const BuiltImage b = build(s);
    EXPECT_EQ(std::memcmp(b.bytes.data() + b.bb_position, "IMD$", 4), 0);
    for (int i = 4; i < 1024; ++i) ASSERT_EQ(b.bytes[b.bb_position + i], 0xFF) << i;
}

// Checks each part of the demo image that lies outside the module chain, following the pointers,
// tags and sizes stored in the image to the part they describe.
TEST(ImageBuilder, PlacesOutsideTheChain) {
    const ImageSpec plan = demo_image_spec();
    const BuiltImage b = build(plan);
    const Bytes& img = b.bytes;
    const uint64_t S = img.size();

    // Non-compressed CPU code: data, then its descriptor; the extension pointer holds its address.
    EXPECT_EQ(b.ncpu_start + b.ncpu_size + 32, b.module_area_end);
    // The 32-byte descriptor holds its tag at 0, the size at 8 and the name at 16.
    EXPECT_EQ(std::memcmp(img.data() + b.ncpu_start + b.ncpu_size, "*ALIN16*", 8), 0);
    EXPECT_EQ(le32(img.data() + b.ncpu_start + b.ncpu_size + 8), b.ncpu_size);
    EXPECT_EQ(std::memcmp(img.data() + b.ncpu_start + b.ncpu_size + 16, "NCPUCODE.BIN", 12), 0);
    EXPECT_EQ(std::memcmp(img.data() + b.bs1, "*BS1", 4), 0);
    EXPECT_EQ(le32(img.data() + b.bs1 + 11), offset_to_address(b.ncpu_start, S));
    // Tests this one bit; the other bits of the byte may have any value.
    EXPECT_EQ(img[b.bs1 + 15] & 0x10, 0x10);

    // Top module and its trailer at the address 0xFFFD0000.
    EXPECT_EQ(b.top_start, address_to_offset(0xFFFD0000u, S));
    // The trailer starts right behind the module's data, so its position depends on the size that
    // it also records.
    const uint32_t trailer = b.top_start + b.top_size;
    EXPECT_EQ(std::memcmp(img.data() + trailer, "$TopHole", 8), 0);
    EXPECT_EQ(le32(img.data() + trailer + 8), b.top_size);
    EXPECT_EQ(std::memcmp(img.data() + trailer + 16, "TOP_HOLE.BIN", 12), 0);

    // Holes: the table, the directory with a slot per hole in use, the checksum byte.
    EXPECT_EQ(std::memcmp(img.data() + b.hole_table, "*HOLE*", 6), 0);
    const HoleTableSpec& holes = plan.holes;
    // The table stores the directory's place in 4096-byte pages, so a value of 0xE5 means offset
    // 0xE5000.
    EXPECT_EQ(le16(img.data() + b.hole_table + 8) * 4096u, b.hole_directory);
    // Entries of 6 bytes start at offset 10, and the end mark follows the last one. With two holes
    // it is at offset 22.
    EXPECT_EQ(le16(img.data() + b.hole_table + 10 + 6 * holes.holes.size()), 0xFFFF);
    for (const HoleSpec& h : holes.holes) {
        // The slot is chosen by the hole's number and not by its place in the list: hole 2 has its
        // slot 64 bytes into the directory.
        const uint8_t* slot = img.data() + b.hole_directory + h.number * 32;
        EXPECT_EQ(le16(slot), h.in_use ? 0x90 + h.number : 0) << h.number;
        if (!h.in_use) continue;
        EXPECT_EQ(le32(slot + 2), h.content.size());
        // The comparison reads up to a zero byte, so the name in the slot must be terminated.
        EXPECT_STREQ(reinterpret_cast<const char*>(slot + 6), h.name.c_str());
        const uint64_t start = uint64_t{h.start_page} * 4096, end = start + uint64_t{h.pages} * 4096;
        // Strictly less, because the hole's last byte is set aside for the checksum. The check is
        // fatal since the slice below relies on the content staying inside the hole.
        ASSERT_LT(h.content.size(), end - start);
        EXPECT_EQ(Bytes(img.begin() + start, img.begin() + start + h.content.size()), h.content);
        if (h.checksum) {
            EXPECT_EQ(img[end - 1], sum8(img, start, end - 1));
        }
    }
    EXPECT_EQ(le16(img.data() + b.hole_directory + 32 * holes.holes.size()), 0xFFFF);

    // The arena record: stored, its data on its alignment boundary after 1 to 16
    // pad bytes, a PE32 image based where it lies.
    ASSERT_EQ(b.arena_pos.size(), 1u);
    RecordHeader h = read_record_header(img, b.arena_pos[0]);
    EXPECT_EQ(h.type_id, 0x3010);
    // The pad count is kept in the first of the header's last two bytes, directly before the data.
    const unsigned pad = h.raw[h.header_size];
    EXPECT_GE(pad, 1u);
    EXPECT_LE(pad, 16u);
    const uint64_t data = b.arena_pos[0] + h.header_size + 2 + pad;
    // Alignment is measured from the start of the image, not of the record. As the pad is 1 to 16,
    // a header that already ends on a boundary gets the full 16.
    EXPECT_EQ(data % 16, 0u);
    EXPECT_EQ(h.packed_size, h.original_size + pad);
    EXPECT_EQ(h.header_sum, compute_header_sum(h.raw));
    EXPECT_EQ(img[data], 'M');
    // The word at 0x3C leads to the PE header, and the image base of a PE32 file lies 52 bytes
    // into that. It must equal the address of the data itself, or the module would be linked for
    // another place.
    EXPECT_EQ(le32(img.data() + data + le32(img.data() + data + 0x3C) + 52), offset_to_address(static_cast<uint32_t>(data), S));

    // Boot-block VGA and chipset markers, found where the listing looks.
    const uint64_t top = S - 0x10000;
    const uint32_t r = paragraph_marker_search(img, S - 0x20000, "*BT-VGA*", false);
    ASSERT_LT(r, kParagraphLimit);
    // The search result lies 16 bytes past the start of the marker, so stepping back 16 reaches
    // the tag and adding 8 skips its eight letters.
    const uint16_t o = le16(img.data() + S - 0x20000 + r - 16 + 8);
    EXPECT_EQ(o, plan.bt_vga.start);
    // Offset 11 of a record header holds the size of the unpacked data.
    EXPECT_EQ(le32(img.data() + top + o + 11), plan.bt_vga.record.data.size());
    EXPECT_EQ(paragraph_marker_search(img, S - 0x20000, "BtBkVgaRom", true), 1u);
    EXPECT_LT(paragraph_marker_search(img, S - 0x20000, "*NVDAMM*", false), kParagraphLimit);
    EXPECT_EQ(std::memcmp(img.data() + top + plan.memory_module.start + 0x10, "NVMM", 4), 0);
    // The end is exclusive, so the module's last byte is the one before it.
    EXPECT_EQ(img[top + plan.memory_module.end - 1], 0x00);
    EXPECT_LT(paragraph_marker_search(img, S - 0x20000, "*NVDPMU*", false), kParagraphLimit);
    const uint64_t pmu = uint64_t{plan.pmu.segment} * 16 + plan.pmu.offset;  // base 0 for 1 MiB
    // The byte at offset 4 decides which place is tested: a value of 0x20 there means offset 0x1A.
    EXPECT_EQ(img[pmu + img[pmu + 4] - 6], 0x85);
}

// Type 0x3011 needs its data on a 128-byte boundary, where 0x3010 in the demo image needs 16. The
// second record must meet this through its own pad, as the first record stays in front of it
// without a gap.
TEST(ImageBuilder, ArenaRecordsKeepTheirAlignment) {
    ImageSpec s = basic_image_spec(0x80000);
    s.arena.present = true;
    s.arena.marker_pos = 0x80000 - 0x18000;
    s.arena.size = 0x1000;
    s.arena.modules = {ArenaModuleSpec{0x3010, "mem.efi", make_code(0x123, 1)},
                       ArenaModuleSpec{0x3011, "pe1.efi", make_code(0x200, 2)}};
    const BuiltImage b = build(s);
    ASSERT_EQ(b.arena_pos.size(), 2u);
    RecordHeader first = read_record_header(b.bytes, b.arena_pos[0]);
    EXPECT_EQ(b.arena_pos[0], b.arena_start);
    EXPECT_EQ(b.arena_pos[1], b.arena_pos[0] + record_length(first));
    RecordHeader second = read_record_header(b.bytes, b.arena_pos[1]);
    const unsigned pad = second.raw[second.header_size];
    EXPECT_GE(pad, 1u);
    EXPECT_LE(pad, 128u);
    // If the header ended 5 bytes past a boundary, a pad of 123 would be needed.
    EXPECT_EQ((b.arena_pos[1] + second.header_size + 2 + pad) % 128, 0u);
}

// Each plan starts from a basic image spec and breaks one rule, so the refusal can be tied to that
// rule.
TEST(ImageBuilder, RefusesPartsThatDoNotFit) {
    struct Case {
        const char* what;
        ImageSpec plan;
        const char* reason;  // a piece of the error text
    } cases[] = {
        {"too small", basic_image_spec(0x10000), "128 KB"},
        {"top module over the chain", [] {
             ImageSpec s = basic_image_spec(0x100000);
             s.modules.push_back(module(make_code(0x3000, 1), Packing::stored));
             s.top.present = true;
             s.top.offset = 0x11000;
             s.top.data = Bytes(0x100, 1);
             return s;
         }(), "overlaps"},
        {"chain past the module area", [] {
             ImageSpec s = basic_image_spec(0x40000);
             s.modules.push_back(module(make_code(0x11000, 1), Packing::stored));
             return s;
         }(), "module area"},
        {"arena marker off its paragraph", [] {
             ImageSpec s = basic_image_spec(0x100000);
             s.arena.present = true;
             // Gives 0xE8008, which is 8 bytes off a 16-byte paragraph.
             s.arena.marker_pos = 0x100000 - 0x18000 + 8;
             return s;
         }(), "16-byte"},
        {"hole content larger than the hole", [] {
             ImageSpec s = basic_image_spec(0x100000);
             s.holes.present = true;
             s.holes.pos = 0xE0010;
             s.holes.directory_page = 0xE5;
             // The hole is one page of 4096 bytes and the content is one byte larger.
             s.holes.holes = {HoleSpec{0, 0xE1, 1, true, "big.rom", Bytes(4097, 1), false, {}}};
             return s;
         }(), "larger"},
        {"split with the signature in window B", [] {
             ImageSpec s = basic_image_spec(0x100000);
             s.boot.split = true;
             s.boot.window = 1;
             return s;
         }(), "window A"},
        {"part past the image", [] {
             ImageSpec s = basic_image_spec(0x100000);
             s.top.present = true;
             // The data would end at 0x1000F0, which is 0xF0 bytes past the end of the 1 MiB
             // image.
             s.top.offset = 0xFFFF0;
             s.top.data = Bytes(0x100, 1);
             return s;
         }(), "does not fit"},
    };
    for (const Case& c : cases) {
        BuiltImage b;
        std::string error;
        EXPECT_FALSE(build_image(c.plan, &b, &error)) << c.what;
        // The text is checked as well, so a plan refused for some other cause doesn't pass
        // unnoticed.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

// Compares the demo.bin in the build folder with a fresh build of the same plan. The file must
// have been written beforehand; a missing one stops the test, and one left from an older plan
// fails it.
TEST(ImageBuilder, DemoImageFileIsCurrent) {
    Bytes file;
    ASSERT_TRUE(file_read_all(std::string(ZARIG_BUILD_DIR) + "/demo.bin", file));
    EXPECT_EQ(file.size(), 0x100000u);
    EXPECT_TRUE(file == build(demo_image_spec()).bytes);
}

// Checks the generated contents for the signatures, sizes and sums that make them acceptable as
// the real formats, since other tests use them as input.
TEST(ImageBuilder, ModuleContentsPassTheirChecks) {
    // Microcode updates pass the Intel test the listing applies.
    for (uint32_t sig : {0x00000F29u, 0x000006F6u, 0x00010676u}) {
        const Bytes e = make_microcode_entry(sig, 0x17, 0x04, 0x08272008);
        ASSERT_EQ(e.size(), 2048u);
        // The 32-bit sum wraps, and all 512 words of the entry together must come to 0.
        uint32_t sum = 0;
        for (size_t i = 0; i < e.size(); i += 4) sum += le32(e.data() + i);
        EXPECT_EQ(sum, 0u) << std::hex << sig;
        for (size_t at : {0x00, 0x04, 0x08, 0x0C, 0x10, 0x14}) EXPECT_NE(le32(e.data() + at), 0u) << at;
        EXPECT_EQ(le32(e.data() + 0x0C), sig);
        EXPECT_EQ(le32(e.data() + 0x20), 2048u);
    }
    // Option ROMs: signature, length, zero sum, and the PCI data structure fields the walk compares.
    OptionRomSpec pci;
    pci.blocks = 8;
    pci.vendor = 0xABCD;
    pci.device = 0x1357;
    pci.base_class = 0x02;
    pci.sub_class = 0x80;
    const Bytes rom = make_option_rom(pci);
    ASSERT_EQ(rom.size(), 8u * 512);
    EXPECT_EQ(rom[0], 0x55);
    EXPECT_EQ(rom[1], 0xAA);
    // The length is counted in blocks of 512 bytes, so 8 stands for 4096.
    EXPECT_EQ(rom[2], 8);
    EXPECT_EQ(sum8(rom, 0, rom.size()), 0u);
    // The word at 0x18 is the offset of the PCI data structure, and the fields below are read
    // relative to it. The class code is stored lowest byte first, which puts the sub-class at 14
    // and the base class at 15.
    const uint16_t p = le16(rom.data() + 0x18);
    EXPECT_EQ(std::memcmp(rom.data() + p, "PCIR", 4), 0);
    EXPECT_EQ(le16(rom.data() + p + 4), 0xABCD);
    EXPECT_EQ(le16(rom.data() + p + 6), 0x1357);
    EXPECT_EQ(rom[p + 14], 0x80);
    EXPECT_EQ(rom[p + 15], 0x02);
    // ACPI tables sum to 0 over their length.
    const Bytes t = make_acpi_table("SSDT", "OEMID ", "TABLEID ", 0x345, 7);
    EXPECT_EQ(le32(t.data() + 4), 0x345u);
    EXPECT_EQ(sum8(t, 0, t.size()), 0u);
    // A 16-colour logo of width 136: four planes of 17 bytes a row, then the palette.
    const Bytes logo = make_logo16(136, 126, 1);
    // A row takes 4 × 17 = 68 bytes, so 126 rows take 8568. With 8 bytes in front and 52 for the
    // palette, which is a 4-byte tag and 16 colours of 3 bytes, the whole is 8628.
    EXPECT_EQ(logo.size(), 8u + 68 * 126 + 52);
    EXPECT_EQ(std::memcmp(logo.data(), "VKBM", 4), 0);
    EXPECT_EQ(std::memcmp(logo.data() + 8 + 68 * 126, "RGB ", 4), 0);
}
