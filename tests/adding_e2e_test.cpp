// Adding modules through the real programs: the image each run leaves is
// compared with the image the builder lays out for the expected chain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "content/bitmap_logo.h"
#include "content/jpeg_logo.h"
#include "content/mib_document.h"
#include "content/osb_bitmap.h"
#include "content_fixtures.h"
#include "e2e_fixtures.h"
#include "e2e_util.h"
#include "image/record.h"
#include "image_builder.h"
#include "lh5/pack.h"
#include "packing/pack_files.h"
#include "module_content.h"
#include "platform/console.h"

namespace {

// The line that run outputs from ZARIG_BIN are expected to begin with. The earlier edition prints
// a line of its own instead, so tests that start both programs must work out the head of the
// output per program.
const std::string kDashes = "----------------------------------\n";

using plan_fixture::build;
using plan_fixture::module;

// The type in the text form the packer takes: 0x4000 gives "4000:0". A uint16_t has at most four
// hexadecimal digits, so the text needs 7 bytes with its end and fits the buffer.
std::string type_text(uint16_t type) {
    char t[16];
    std::snprintf(t, sizeof t, "%04X:0", type);
    return t;
}

// What the packer prints for a module, and the archive it writes.
std::string packer_says(const Bytes& data, const std::string& name, uint16_t type, unsigned options) {
    // The packer runs inside the test process and its record is thrown away; only the printed text
    // counts. Comparing that text with a program's output therefore checks that the program passed
    // on the right content, name, type and options, not that the packing itself is right.
    con_capture_begin();
    pack_to_record(data, name, type_text(type), options | kPackVerbose);
    return con_capture_end();
}
// The same call as in packer_says without the verbose option, so that nothing needs capturing.
// Name and type go into the header, so both must match what the program uses or the bytes differ.
Bytes archive(const Bytes& data, const std::string& name, uint16_t type, unsigned options = 0) {
    return pack_to_record(data, name, type_text(type), options);
}
// The bytes adding copies for a packed archive.
uint64_t copy_length(const Bytes& a) {
    // The five characters after the first two header bytes name the packing method. A stored
    // archive, "-lh0-", has a copy length of its own; for the other methods the length comes from
    // the header by record_length.
    const RecordHeader h = parse_record_header(a.data(), a.size());
    return std::memcmp(a.data() + 2, "-lh0-", 5) == 0 ? stored_copy_length(h) : record_length(h);
}

// Builds the smallest thing that passes for a DOS executable: "MZ", the header size at offset 8
// counted in paragraphs of 16 bytes, then the payload. With 2 paragraphs the payload starts at
// byte 32, with 3 at byte 48. `paragraphs` must be at least 1, since the header fields are written
// into that space.
Bytes executable(const Bytes& payload, uint16_t paragraphs = 2) {
    Bytes exe(size_t{paragraphs} * 16, 0);
    exe[0] = 'M';
    exe[1] = 'Z';
    put16(exe.data() + 8, paragraphs);
    exe.insert(exe.end(), payload.begin(), payload.end());
    return exe;
}

// The first offset at which two images differ, for readable failures.
std::string first_difference(const Bytes& a, const Bytes& b) {
    // Unequal sizes are reported before the loop, which indexes both images by the size of `a`
    // alone.
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            char t[64];
            std::snprintf(t, sizeof t, "at 0x%zX: %02X, expected %02X", i, a[i], b[i]);
            return t;
        }
    // This word is what EXPECT_SAME_IMAGE compares with, so it must not change on one side only.
    return "none";
}

// Compares the description of the difference instead of the bytes, as a failure would otherwise
// print two whole images. It is a macro so that gtest reports the line of the caller and a message
// can still be added with <<.
#define EXPECT_SAME_IMAGE(got, want) EXPECT_EQ(first_difference(got, want), "none")

// A new extension pointer also moves the second sum byte: the images are
// compared without the sum bytes and the image word sum, and the word sum is checked.
std::string differs_beyond_check_values(Bytes got, Bytes want, const BuiltImage& layout) {
    // Works on copies, because bytes are zeroed further down. The sum of all little-endian 16-bit
    // words, kept to 16 bits, has to be 0, and it must be taken before the zeroing, which would
    // change it.
    uint16_t words = 0;
    for (size_t i = 0; i + 1 < got.size(); i += 2) words = static_cast<uint16_t>(words + le16(got.data() + i));
    if (words != 0) return "word sum " + std::to_string(words);
    // Two pairs of neighbouring bytes are blanked in both images. In an image of 0x100000 bytes
    // the second pair lies at 0xFE054 and 0xFE055. In an image too small for it the unsigned
    // subtraction wraps to a huge offset, which the bound check then skips.
    for (uint64_t at : {uint64_t{layout.sum_block} + 0xFFE, uint64_t{layout.sum_block} + 0xFFF,
                        uint64_t{got.size()} - 0x1FAC, uint64_t{got.size()} - 0x1FAB})
        if (at < got.size() && at < want.size()) got[at] = want[at] = 0;
    return first_difference(got, want);
}

struct Session {
    e2e::Scratch dir;
    e2e::Output run(std::vector<std::string> args, const char* program = ZARIG_BIN) {
        e2e::Invocation inv;
        inv.program = program;
        // The name stays "zarig" whichever program is started, so a difference between the
        // editions comes from the program and not from its name.
        inv.argv0 = "zarig";
        inv.args = std::move(args);
        inv.cwd = dir.path;
        return e2e::run(inv);
    }
};

// An image of 0x100000 bytes whose chain holds these modules in the given order. Tests use it
// twice, for the image before the run and for the one expected after it, so the order of the list
// is part of what is checked.
ImageSpec with_modules(std::vector<ModuleSpec> mods) {
    ImageSpec s = basic_image_spec(0x100000);
    s.modules = std::move(mods);
    return s;
}

// Contents for modules that only have to be carried along or replaced. Their sizes differ, so one
// taken for another shows up in the image. As none is an option ROM, they do not suit switches
// that check for one.
const Bytes kFont = make_code(0x300, 8);
const Bytes kEpa = make_code(0x200, 2);
const Bytes kOldLogo = make_code(0x180, 1);

}  // namespace

// The expected image is built anew from the remaining modules plus the new one, so the comparison
// also proves that the gap of a removed record is closed. From the types 4000, 4008, 4002 the
// switch /logo must make 4008, 4002, 4000.
TEST(AddingE2e, SameTypeIsReplacedAndTheNewModuleGoesLast) {
    const Bytes fresh = make_code(0x250, 77);
    struct Case {
        std::vector<ModuleSpec> before, after;
    } cases[] = {
        {{module(0x4000, "old.bmp", kOldLogo), module(0x4008, "font.bin", kFont), module(0x4002, "epa.bin", kEpa)},
         {module(0x4008, "font.bin", kFont), module(0x4002, "epa.bin", kEpa), module(0x4000, "new.bin", fresh)}},
        // Every record of the type goes, however many there are.
        {{module(0x4000, "a.bmp", kOldLogo), module(0x4008, "font.bin", kFont), module(0x4000, "b.bmp", kEpa)},
         {module(0x4008, "font.bin", kFont), module(0x4000, "new.bin", fresh)}},
        {{}, {module(0x4000, "new.bin", fresh)}},
    };
    for (const Case& c : cases) {
        Session s;
        s.dir.write("img.bin", build(with_modules(c.before)));
        s.dir.write("new.bin", fresh);
        e2e::Output o = s.run({"img.bin", "/logo", "new.bin"});
        // A file the tool packs for /logo brings only the packer's own lines. A "Combine ... file
        // to ..." line here would fail the test; it belongs to ready-made records and to some
        // other switches.
        EXPECT_EQ(o.out, kDashes + packer_says(fresh, "new.bin", 0x4000, 0));
        EXPECT_EQ(o.code, 0);
        EXPECT_SAME_IMAGE(s.dir.read("img.bin"), build(with_modules(c.after))) << c.before.size();
        // bios.rom is the working file the packer's archive goes to. It is compared with the whole
        // archive, not only with the part copied into the image.
        EXPECT_EQ(s.dir.read("bios.rom"), archive(fresh, "new.bin", 0x4000)) << "the packing archive stays";
    }
}

// The switch decides which type is removed, the record's own header what is added. /logo takes out
// the 0x4000 module, yet the new record goes in as 0x4321 under its own name, and since it is not
// packed again no packer lines are printed.
TEST(AddingE2e, PrepackedRecordKeepsItsOwnHeader) {
    Session s;
    ModuleSpec own = module(0x4321, "own name.bin", make_code(0x400, 5));
    Bytes rec;
    std::string error;
    ASSERT_TRUE(make_record(own, &rec, &error)) << error;
    s.dir.write("img.bin", build(with_modules({module(0x4000, "old.bmp", kOldLogo), module(0x4008, "f", kFont)})));
    s.dir.write("own.rec", rec);
    e2e::Output o = s.run({"img.bin", "/logo", "own.rec"});
    EXPECT_EQ(o.out, kDashes + "Combine own.rec file to img.bin...\n");
    EXPECT_SAME_IMAGE(s.dir.read("img.bin"), build(with_modules({module(0x4008, "f", kFont), own})));
}

// An option ROM inside a ready record has to be unpacked before it can be checked and compared.
// The two ROMs differ in device and content, so neither counts as the other and the new one must
// find a free slot.
TEST(AddingE2e, PrepackedOptionRomIsCheckedUnpackedAndRenumbered) {
    OptionRomSpec taken, mine;
    taken.device = 1;
    mine.device = 2;
    mine.seed = 9;
    const Bytes rom_taken = make_option_rom(taken), rom_mine = make_option_rom(mine);
    ModuleSpec rec_spec = module(0x4080, "mine.rom", rom_mine);
    Bytes rec;
    std::string error;
    ASSERT_TRUE(make_record(rec_spec, &rec, &error)) << error;

    Session s;
    s.dir.write("img.bin", build(with_modules({module(0x4080, "taken.rom", rom_taken)})));
    s.dir.write("mine.rec", rec);
    e2e::Output o = s.run({"img.bin", "/vga", "mine.rec"});
    EXPECT_EQ(o.out, kDashes + "Combine mine.rec file to img.bin...\n");
    // The first slot holds other content: the record moves up one, with a new header sum.
    rec_spec.type_id = 0x4081;
    EXPECT_SAME_IMAGE(s.dir.read("img.bin"),
              build(with_modules({module(0x4080, "taken.rom", rom_taken), rec_spec})));
    EXPECT_EQ(s.dir.read("original.tmp"), rom_taken) << "the walk's comparison unpacks last";

    // What is not an option ROM once unpacked is refused.
    Bytes not_rom;
    // The header carries the right type for /vga, so only the unpacked content can give the reason
    // to refuse it.
    ASSERT_TRUE(make_record(module(0x4080, "x.rom", make_code(0x200, 3)), &not_rom, &error));
    s.dir.write("x.rec", not_rom);
    // Taken after the first run, so it already holds both ROMs: the refusal must keep what the
    // earlier run added.
    const Bytes before = s.dir.read("img.bin");
    o = s.run({"img.bin", "/vga", "x.rec"});
    EXPECT_EQ(o.out, kDashes + "Combine x.rec file to img.bin...\nCAUTION: x.rec file is not BIOS ROM\n");
    EXPECT_SAME_IMAGE(s.dir.read("img.bin"), before);
}

// Places the insertion limit at a chosen distance behind the chain and tries both sides of it. The
// probe image is built only to learn where the chain ends; the limit is put at that offset plus
// `room`, which works because the plans share the same modules.
TEST(AddingE2e, SpaceCheckAgainstTheInsertionLimit) {
    ImageSpec base = with_modules({module(0x4008, "font.bin", kFont)});
    BuiltImage probe;
    build(base, &probe);
    const uint32_t eoc = probe.chain_end;
    const Bytes big = make_code(0x300, 31), tiny = make_code(10, 32);
    const uint64_t big_len = copy_length(archive(big, "n.bin", 0x4000));
    const uint64_t tiny_len = copy_length(archive(tiny, "n.bin", 0x4000));
    // The short record must be smaller than the 64 bytes kept free below the limit. Otherwise a
    // refusal at a room of 64 could come from the plain size check and would prove nothing about
    // that rule.
    ASSERT_LT(tiny_len, 64u);
    // The excess as the tool prints it, with at least four hexadecimal digits: 5 becomes "(Over
    // 0005h bytes)".
    auto over = [](uint64_t v) {
        char t[32];
        std::snprintf(t, sizeof t, "(Over %04Xh bytes)", static_cast<unsigned>(v));
        return std::string(t);
    };
    // A record that ends exactly at the limit fits, and one that is 5 bytes too long is reported
    // as 0005h over. For the short record 64 bytes of room are refused and 65 are enough. An empty
    // `over` in a refused case means that the number is not checked.
    struct Case {
        const Bytes* data;
        uint64_t room;  // from the end of the chain to the insertion limit
        bool top;       // the limit is a top module, else the CPU code block
        bool fits;
        std::string over;
    } cases[] = {
        {&big, big_len, false, true, ""},
        {&big, big_len + 1, false, true, ""},
        {&big, big_len - 5, false, false, "(Over 0005h bytes)"},
        {&big, big_len - 0x123, false, false, "(Over 0123h bytes)"},
        // The last 64 bytes below the limit never take a record, however short.
        {&tiny, 64, false, false, ""},
        {&tiny, 65, false, true, ""},
        {&big, big_len, true, true, ""},
        // The walk itself stops short of a top module; the position it stopped at counts.
        {&big, 10, true, false, over(big_len - 10)},
    };
    for (const Case& c : cases) {
        ImageSpec plan = base;
        if (c.top) {
            plan.top.present = true;
            plan.top.data = make_code(0x100, 4);
            // With a room of 10 the limit lies 10 bytes behind the chain, so the reported excess
            // has to be the copy length less 10.
            plan.top.offset = static_cast<uint32_t>(eoc + c.room);
        } else {
            plan.ncpu.present = true;
            plan.ncpu.data = make_code(0x100, 4);
            plan.ncpu.start = static_cast<uint32_t>(eoc + c.room);
        }
        Session s;
        const Bytes before = build(plan);
        s.dir.write("img.bin", before);
        s.dir.write("n.bin", *c.data);
        e2e::Output o = s.run({"img.bin", "/logo", "n.bin", "/err"});
        if (c.fits) {
            EXPECT_EQ(o.code, 0) << c.room;
            // The block or top module that set the limit stays in the expected plan, so a record
            // written over it would show as a difference.
            ImageSpec after = plan;
            after.modules.push_back(module(0x4000, "n.bin", *c.data));
            EXPECT_SAME_IMAGE(s.dir.read("img.bin"), build(after)) << c.room;
            continue;
        }
        // 5 is the number /err gives for a failed /logo; other switches have their own.
        EXPECT_EQ(o.code, 5) << c.room;
        EXPECT_SAME_IMAGE(s.dir.read("img.bin"), before) << c.room;
        // The packer's lines come first because the length to be checked is known only once the
        // file is packed. Only the beginning is compared here, as the excess after it is checked
        // just for the cases that name one.
        const std::string said = kDashes + packer_says(*c.data, "n.bin", 0x4000, 0) +
                                 "img.bin have not enough space for adding ROM. ";
        EXPECT_EQ(o.out.substr(0, said.size()), said) << c.room;
        if (!c.over.empty()) {
            EXPECT_EQ(o.out.substr(said.size()), c.over + "\n\n\n!!! Combine Logo have some error.\n");
        }
    }
}

// Removing the old module before knowing that the new one fits would lose the logo. The first
// switch therefore has to fail without a trace and the second has to work on the untouched chain,
// which is why the expected image is the old plan with the small module added.
TEST(AddingE2e, FailedReplaceKeepsTheOldModuleAndTheLoopGoesOn) {
    const Bytes big = make_code(0x3000, 12), small = make_code(0x80, 13);
    ImageSpec plan = with_modules({module(0x4000, "old.bmp", kOldLogo), module(0x4008, "font.bin", kFont)});
    BuiltImage probe;
    build(plan, &probe);
    // Room for a small module after the chain, not for the big one even once the old logo is gone.
    plan.ncpu.present = true;
    plan.ncpu.data = make_code(0x40, 4);
    plan.ncpu.start = probe.chain_end + 0x400;
    const Bytes before = build(plan);

    Session s;
    s.dir.write("img.bin", before);
    s.dir.write("big.bin", big);
    s.dir.write("small.bin", small);
    e2e::Output o = s.run({"img.bin", "/logo", "big.bin", "/epa", "small.bin"});
    // Without /err a switch refused for lack of space does not show in the exit code, so the
    // message has to be looked for in the output.
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.out.find("have not enough space"), std::string::npos);
    ImageSpec after = plan;
    after.modules.push_back(module(0x4002, "small.bin", small));
    EXPECT_SAME_IMAGE(s.dir.read("img.bin"), build(after)) << "the old logo stays where it was";
}

// A stored module's data must start on a 16-byte boundary of the image, which is reached by making
// the header longer. The fields are checked one by one, since the builder's plain stored record
// has no such padding to compare with.
TEST(AddingE2e, NoCompressAlignsTheDataAndTheRecordStillUnpacks) {
    const Bytes data = make_code(0x240, 21);
    BuiltImage probe;
    build(with_modules({module(0x4008, "font.bin", kFont)}), &probe);
    const uint64_t p = probe.chain_end;
    // Sixteen name lengths in a row move the start of the data through each remainder of 16 once.
    // So pads from 0 to 15 all occur, whatever the chain end is.
    for (size_t n = 1; n <= 16; ++n) {
        const std::string name = std::string(n - 1, 'n') + "x";
        // Without padding the data starts 27 + n bytes into the record: 22 before the name, n for
        // the name and 5 after it. A remainder of 3 gives a pad of 13; a remainder of 0 would give
        // 16, which the outer % 16 turns into 0.
        const uint64_t pad = (16 - (p + 27 + n) % 16) % 16;
        Session s;
        s.dir.write("img.bin", build(with_modules({module(0x4008, "font.bin", kFont)})));
        s.dir.write(name, data);
        e2e::Output o = s.run({"img.bin", "/NoCompress", name});
        // Unlike the packed /logo case, /NoCompress prints the packer's lines and the Combine
        // line, in this order.
        EXPECT_EQ(o.out, kDashes + packer_says(data, name, 0x4045, kPackStore) + "Combine " + name +
                             " file to img.bin...\n");
        const Bytes img = s.dir.read("img.bin");
        if (pad == 0) {
            EXPECT_EQ(img, build(with_modules({module(0x4008, "font.bin", kFont),
                                               module(0x4045, name, data, Packing::stored)})))
                << "no padding when the data already starts on a boundary";
            continue;
        }
        const RecordHeader h = read_record_header(img, p);
        // The header size leaves out the first two bytes of the record, so it is 25 + n + pad
        // where the data starts at 27 + n + pad. For n = 4 and a pad of 3 the size is 32 and the
        // data starts at 34.
        EXPECT_EQ(h.header_size, 25 + n + pad) << n;
        EXPECT_EQ((p + h.header_size + 2) % 16, 0u) << n;
        // The packed size grows by the pad too, so record_length covers the filling behind the
        // data, and a walk along the chain lands on what follows it.
        EXPECT_EQ(h.packed_size, data.size() + pad) << n;
        EXPECT_EQ(h.type_id, 0x4045);
        // Longer name and changed sizes alter the bytes under the header sum, so the sum has to be
        // made anew; the one from the archive would no longer match.
        EXPECT_EQ(compute_header_sum(img.data() + p), h.header_sum);
        // The name grows by the pad; what follows it is as in any header.
        EXPECT_EQ(std::string(img.begin() + p + 22, img.begin() + p + 22 + n), name);
        EXPECT_EQ(img[p + 22 + n], 0);
        EXPECT_EQ(le16(img.data() + p + h.header_size), 0) << "no extension header";
        Bytes rec(img.begin() + p, img.begin() + p + record_length(h)), out;
        // The padded record has to unpack to just the original bytes: neither the longer name nor
        // the filling may get into the content.
        ASSERT_EQ(unpack_to_bytes(rec, out), UnpackStatus::ok) << n;
        EXPECT_EQ(out, data) << n;
        // Data, the archive's end byte, then erased bytes for the rest of the pad.
        EXPECT_EQ(img[p + h.header_size + 2 + data.size()], 0x00);
        // The last byte of the filling. With a pad of 3 the data is followed by 00 FF FF; with a
        // pad of 1 this byte is the end byte itself, hence 0x00.
        EXPECT_EQ(img[p + h.header_size + 2 + data.size() + pad - 1], pad > 1 ? 0xFF : 0x00);
    }
}

// The size is that of the whole archive, header included, in units of 1024 bytes with two
// decimals: 2560 bytes are printed as 2.50K. The module already in the image shows that the switch
// does not replace anything either.
TEST(AddingE2e, CalsReportsTheArchiveSizeAndChangesNothing) {
    const Bytes data = make_code(0x1000, 40);
    Session s;
    const Bytes img = build(with_modules({module(0x4068, "was.bin", kFont)}));
    s.dir.write("img.bin", img);
    s.dir.write("f.bin", data);
    e2e::Output o = s.run({"img.bin", "/CALS", "f.bin"});
    char line[96];
    std::snprintf(line, sizeof line, "f.bin compressed size is ... %.2fK\n",
                  archive(data, "f.bin", 0x4068).size() / 1024.0);
    EXPECT_EQ(o.out, kDashes + line);
    EXPECT_SAME_IMAGE(s.dir.read("img.bin"), img);
}

// For /logo the DOS header is dropped and the payload stored without compression, yet the module's
// name stays logo.exe. The header has 3 paragraphs here, so the payload has to be found at byte 48
// by the header's own size field and not at a fixed place.
TEST(AddingE2e, ExecutablePayloadIsStoredUnderTheUsersName) {
    const Bytes payload = make_code(0x500, 50);
    const Bytes exe = executable(payload, 3);
    struct Case {
        const char* sw;
        ModuleSpec expect;
        std::string said;
    } cases[] = {
        {"/logo", module(0x4000, "logo.exe", payload, Packing::stored),
         packer_says(payload, "logo.exe", 0x4000, kPackStore)},
        // These kinds keep the executable whole.
        {"/BIOSF0", module(0x405D, "logo.exe", exe), packer_says(exe, "logo.exe", 0x405D, 0)},
        {"/oem7", module(0x4019, "logo.exe", exe), packer_says(exe, "logo.exe", 0x4019, 0)},
    };
    for (const Case& c : cases) {
        Session s;
        s.dir.write("img.bin", build(with_modules({})));
        s.dir.write("logo.exe", exe);
        e2e::Output o = s.run({"img.bin", c.sw, "logo.exe"});
        EXPECT_EQ(o.out, kDashes + c.said) << c.sw;
        EXPECT_SAME_IMAGE(s.dir.read("img.bin"), build(with_modules({c.expect}))) << c.sw;
        EXPECT_EQ(s.dir.read("logo.exe"), exe) << "the user's file is never moved";
        // Neither of these names may be in the folder after the run, or they would be left among
        // the user's files.
        EXPECT_FALSE(s.dir.exists("FILE_TEM.STV"));
        EXPECT_FALSE(s.dir.exists("FILE_BUF.STV"));
    }
}

TEST(AddingE2e, IsaAddressIsReadFromTheArgumentAfterTheFile) {
    OptionRomSpec r;
    r.pci = false;
    r.blocks = 4;
    const Bytes isa = make_option_rom(r), logo = make_code(0x90, 3);
    // The expected ISA module. Its address travels in the id_offset field of the record, so a
    // wrongly read address shows in the image comparison.
    auto isa_at = [&](uint16_t type, uint16_t address) {
        ModuleSpec m = module(type, "isa.rom", isa);
        m.id_offset = address;
        return m;
    };
    // The address is read as hexadecimal and only its low 16 bits are kept: "c8000:0" gives
    // 0x8000. With an address other than 0 the ROM gets type 0x40A0, without one 0x40A4. "E0x0"
    // yields 0xE0 and the run goes on to /logo; "zz" yields nothing and the run ends before /logo.
    struct Case {
        std::vector<std::string> args;
        std::vector<ModuleSpec> after;
        std::string extra;  // printed between the two packings
    } cases[] = {
        {{"/isa", "isa.rom", "E000", "/logo", "l.bin"}, {isa_at(0x40A0, 0xE000), module(0x4000, "l.bin", logo)}, ""},
        {{"/isa", "isa.rom", "c8000:0", "/logo", "l.bin"}, {isa_at(0x40A0, 0x8000), module(0x4000, "l.bin", logo)}, ""},
        // A following switch stops the reading at its slash: no address, and the switch is handled.
        {{"/isa", "isa.rom", "/logo", "l.bin"}, {isa_at(0x40A4, 0), module(0x4000, "l.bin", logo)}, ""},
        // A bad character ends the reading; the argument then ends the loop as no switch.
        // A bad character ends the reading; what was read stays.
        {{"/isa", "isa.rom", "E0x0", "/logo", "l.bin"}, {isa_at(0x40A0, 0xE0), module(0x4000, "l.bin", logo)},
         "Input parameter E0x0 error."},
        {{"/isa", "isa.rom", "zz", "/logo", "l.bin"}, {isa_at(0x40A4, 0)}, "Input parameter zz error."},
    };
    for (const Case& c : cases) {
        Session s;
        s.dir.write("img.bin", build(with_modules({})));
        s.dir.write("isa.rom", isa);
        s.dir.write("l.bin", logo);
        std::vector<std::string> args = {"img.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        e2e::Output o = s.run(args);
        // The text in `extra` is expected ahead of the ISA ROM's packer lines, as the address is
        // read before the file is packed. It ends without a line break, so the packer's text
        // follows directly.
        std::string said = kDashes + c.extra + packer_says(isa, "isa.rom", c.after[0].type_id, 0);
        // A second expected module means that /logo was reached, and only then may its packer
        // lines appear.
        if (c.after.size() > 1) said += packer_says(logo, "l.bin", 0x4000, 0);
        EXPECT_EQ(o.out, said) << c.args[2];
        EXPECT_SAME_IMAGE(s.dir.read("img.bin"), build(with_modules(c.after))) << c.args[2];
    }
}

TEST(AddingE2e, OptionRomAndAcpiChecks) {
    OptionRomSpec ok_spec;
    const Bytes vga = make_option_rom(ok_spec);
    Bytes bad_sum = vga;
    // Flipping the lowest bit of one byte changes the sum of the bytes by 1, so it can no longer
    // be 0.
    bad_sum[0x30] ^= 1;
    Bytes short_isa = vga;
    // The ROM's header still states the full length, so the last 512 bytes it promises are not in
    // the file.
    short_isa.resize(vga.size() - 512);
    const Bytes table = make_acpi_table("SSDT", "OEMID ", "TABLEID ", 0x80, 6);
    Bytes bad_table = table;
    bad_table[0x40] ^= 1;
    Bytes wrong_length = table;
    // One byte more than the length in the table's header. That is refused, while a wrong checksum
    // alone only gives a warning and the table is still added.
    wrong_length.push_back(0);

    // Each file is packed before it is checked, so the packer's lines are expected even where the
    // module is refused. `type` is thus the type it is packed under, also when `added` is false.
    // `code` is the switch's own number under /err, as 1 for /vga, 13 for /ncr and 17 for /isa.
    struct Case {
        const char* sw;
        Bytes file;
        std::string said;       // after the packer's own output
        int code;               // with /err
        uint16_t type;          // as packed
        bool added;
    } cases[] = {
        {"/vga", make_code(0x400, 1), "CAUTION: f.bin file is not BIOS ROM\n\n!!! Combine VGA have some error.\n", 1,
         0x4080, false},
        {"/ncr", make_code(0x400, 1), "CAUTION: f.bin file is not BIOS ROM\n\n!!! Combine PCI have some error.\n", 13,
         0x4086, false},
        {"/pci", vga, "", 0, 0x4086, true},
        // The ISA ROM's own length must hold bytes that sum to 0.
        {"/isa", bad_sum, "CAUTION: f.bin file is not BIOS ROM\n\n!!! Combine ISA have some error.\n", 17, 0x40A4,
         false},
        {"/isa", short_isa, "CAUTION: f.bin file is not BIOS ROM\n\n!!! Combine ISA have some error.\n", 17, 0x40A4,
         false},
        {"/isa", vga, "", 0, 0x40A4, true},
        {"/ACPIModule", bad_table, "CAUTION: The checksum of ACPI module f.bin file is not correct!\n", 0, 0x40C0, true},
        {"/ACPIModule", wrong_length,
         "The ACPI SDT module f.bin file size is not correct! Please check it!\n\n!!! Combine ACPIModule have some "
         "error.\n",
         131, 0x40C0, false},
    };
    for (const Case& c : cases) {
        Session s;
        const Bytes img = build(with_modules({module(0x4008, "font.bin", kFont)}));
        s.dir.write("img.bin", img);
        s.dir.write("f.bin", c.file);
        e2e::Output o = s.run({"img.bin", c.sw, "f.bin", "/err"});
        EXPECT_EQ(o.out, kDashes + packer_says(c.file, "f.bin", c.type, 0) + c.said) << c.sw;
        EXPECT_EQ(o.code, c.code) << c.sw;
        const Bytes expect =
            c.added ? build(with_modules({module(0x4008, "font.bin", kFont), module(c.type, "f.bin", c.file)})) : img;
        EXPECT_SAME_IMAGE(s.dir.read("img.bin"), expect) << c.sw;
    }
}

// A wrong table size stops the run at once, unlike a refused logo, after which the next switch is
// still handled. As /err is missing, the exit code is 0 and no summary is printed, so only the
// message and the absent logo tell of it.
TEST(AddingE2e, AcpiModuleSizeErrorEndsTheRunWithoutErr) {
    const Bytes table = make_acpi_table("SSDT", "OEMID ", "TABLEID ", 0x80, 6);
    Bytes wrong = table;
    // One byte less than the 0x80 the table's header states.
    wrong.resize(0x7F);
    Session s;
    s.dir.write("img.bin", build(with_modules({})));
    s.dir.write("ok.aml", table);
    s.dir.write("bad.aml", wrong);
    s.dir.write("l.bin", kEpa);
    e2e::Output o = s.run({"img.bin", "/ACPIModule", "ok.aml", "/ACPIModule", "bad.aml", "/logo", "l.bin"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, kDashes + packer_says(table, "ok.aml", 0x40C0, 0) + packer_says(wrong, "bad.aml", 0x40C0, 0) +
                         "The ACPI SDT module bad.aml file size is not correct! Please check it!\n");
    // What the first switch added stays, finished; the run ended before /logo.
    EXPECT_SAME_IMAGE(s.dir.read("img.bin"), build(with_modules({module(0x40C0, "ok.aml", table)})));
}

// The block lies outside the module chain. The newer program joins the old block's data and the
// new payload, old data first, while the earlier edition writes the new payload alone. The old
// block has 0x800 bytes and the payload 0x300, so the joined one has 0xB00.
TEST(AddingE2e, NonCompressedCpuCodeBlock) {
    const Bytes old = make_code(0x800, 60), payload = make_code(0x300, 61);
    const Bytes exe = executable(payload);
    Bytes both = old;
    both.insert(both.end(), payload.begin(), payload.end());
    struct Case {
        const char* name;
        bool old_block;
        bool top;
        uint32_t top_offset;
        const char* program;
        Bytes expect;  // the new block's data
    } cases[] = {
        {"first block", false, false, 0, ZARIG_BIN, payload},
        {"carried over", true, false, 0, ZARIG_BIN, both},
        {"above the top module", true, true, 0xC0000, ZARIG_BIN, both},
        // The old block fits above the top module, the new one only below it: the old one is erased.
        {"below the top module", true, true, 0xDEF00, ZARIG_BIN, both},
        {"earlier edition", true, false, 0, ZARIG_LEGACY_BIN, payload},
    };
    for (const Case& c : cases) {
        ImageSpec before = with_modules({module(0x4008, "font.bin", kFont)});
        before.ncpu.present = c.old_block;
        before.ncpu.data = old;
        before.top.present = c.top;
        before.top.data = make_code(0x800, 62);
        before.top.offset = c.top_offset;
        // The old block and the top module are carried over from `before`; only the block's data
        // is changed. The builder then places the bigger block, and the program has to arrive at
        // the same place.
        ImageSpec after = before;
        after.ncpu.present = true;
        after.ncpu.data = c.expect;
        Session s;
        s.dir.write("img.bin", build(before));
        s.dir.write("nc.exe", exe);
        e2e::Output o = s.run({"img.bin", "/NC_CPUCODE", "nc.exe"}, c.program);
        EXPECT_EQ(o.code, 0) << c.name;
        EXPECT_NE(o.out.find("Combine NCPUCODE.BIN file to img.bin...\n"), std::string::npos) << c.name << o.out;
        // The message and the working file bear this fixed name although the user gave nc.exe. The
        // file holds the data of the whole new block, including what was carried over.
        EXPECT_EQ(s.dir.read("NCPUCODE.BIN"), c.expect) << c.name;
        if (std::string(c.program) == ZARIG_LEGACY_BIN) {
            // The earlier edition finds its block by the descriptor at the area's top and never erases the old data.
            const Bytes img = s.dir.read("img.bin");
            BuiltImage b;
            build(after, &b);
            // The block takes 32 bytes more than its data, so the comparison covers the payload
            // and those bytes. The rest of the image is left out, because old data stays there
            // that the expected image does not have.
            EXPECT_EQ(Bytes(img.begin() + b.ncpu_start, img.begin() + b.ncpu_start + payload.size() + 32),
                      Bytes(b.bytes.begin() + b.ncpu_start, b.bytes.begin() + b.ncpu_start + payload.size() + 32));
            continue;
        }
        BuiltImage layout;
        const Bytes want = build(after, &layout);
        EXPECT_EQ(differs_beyond_check_values(s.dir.read("img.bin"), want, layout), "none") << c.name;
    }
}

TEST(AddingE2e, NonCompressedCpuCodeBlockThatDoesNotFit) {
    ImageSpec plan = with_modules({module(0x4008, "font.bin", kFont)});
    BuiltImage probe;
    const Bytes img = build(plan, &probe);
    const uint64_t room = probe.module_area_end - probe.chain_end;
    // The block needs its data plus 32 bytes. With a room of 0x1000 the payload gets 0x1001 bytes
    // and the block 0x1021, which is 0x21 over whatever the room is.
    const Bytes payload = make_code(room - 32 + 0x21, 70);
    Session s;
    s.dir.write("img.bin", img);
    s.dir.write("nc.exe", executable(payload));
    e2e::Output o = s.run({"img.bin", "/NC_CPUCODE", "nc.exe", "/err"});
    EXPECT_EQ(o.out, kDashes + "Combine NCPUCODE.BIN file to img.bin...\n"
                               "img.bin have not enough space for adding ROM. (Over 0021h bytes)\n\n"
                               "\n!!! Combine NC_CPUCODE have some error.\n");
    EXPECT_EQ(o.code, 71);
    EXPECT_SAME_IMAGE(s.dir.read("img.bin"), img);
}

// A switch without a file name takes its default input from the current folder. Where that is an
// executable, the payload goes to a .BIN file, and this name, not that of the executable, is the
// one stored in the module.
TEST(AddingE2e, DefaultInputsAndTheirCompanionExecutables) {
    const Bytes payload = make_code(0x400, 80), dsdt = make_code(0x90, 81);
    const Bytes tables_big = make_code(0x8010, 82);
    // The payload of 0x8010 bytes loses its last 16 before the DSDT's 0x90 bytes are appended,
    // which gives 0x8090 in all. Cutting after the joining would lose the DSDT instead.
    Bytes with_dsdt = payload, cut_with_dsdt(tables_big.begin(), tables_big.begin() + 0x8000);
    with_dsdt.insert(with_dsdt.end(), dsdt.begin(), dsdt.end());
    cut_with_dsdt.insert(cut_with_dsdt.end(), dsdt.begin(), dsdt.end());
    struct Case {
        const char* sw;
        std::vector<std::pair<std::string, Bytes>> files;
        const char* program;
        std::string work;  // the file packed
        Bytes packed;      // its content
        uint16_t type;
    } cases[] = {
        {"/cpucode", {{"CPUCODE.EXE", executable(payload)}}, ZARIG_BIN, "CPUCODE.BIN", payload, 0x4001},
        {"/hpc", {{"HPM.EXE", executable(payload, 1)}}, ZARIG_BIN, "HPM.BIN", payload, 0x4006},
        // An executable without "MZ" gives an empty payload.
        {"/epa", {{"VELKAEPA.EXE", payload}}, ZARIG_BIN, "VELKAEPA.BIN", {}, 0x4002},
        {"/hpm", {{"SMI.BIN", payload}}, ZARIG_BIN, "SMI.BIN", payload, 0x4005},
        {"/acpi", {{"ACPITBL.BIN", payload}, {"DSDT.AML", dsdt}}, ZARIG_BIN, "ACPITBL.BIN", with_dsdt, 0x4003},
        {"/acpi", {{"ACPITBL.BIN", payload}, {"DSDT.AML", dsdt}}, ZARIG_LEGACY_BIN, "ACPITBL.BIN", payload, 0x4003},
        // The tables part is cut at 32 KB.
        {"/acpitbl", {{"ACPITBL.EXE", executable(tables_big)}, {"DSDT.AML", dsdt}}, ZARIG_BIN, "ACPITBL.BIN",
         cut_with_dsdt, 0x4003},
    };
    for (const Case& c : cases) {
        Session s;
        s.dir.write("img.bin", build(with_modules({module(0x4008, "font.bin", kFont)})));
        for (const auto& f : c.files) s.dir.write(f.first, f.second);
        e2e::Output o = s.run({"img.bin", c.sw}, c.program);
        // The earlier edition's banner is one line of its own.
        const std::string head = std::string(c.program) == ZARIG_BIN ? kDashes : o.out.substr(0, o.out.find('\n') + 1);
        EXPECT_EQ(o.out, head + packer_says(c.packed, c.work, c.type, 0) + "Combine " + c.work + " file to img.bin...\n")
            << c.sw;
        // The working file stays with exactly the bytes that were packed. In the /acpi case for
        // the newer program, ACPITBL.BIN is both the input and this file, so the user's tables end
        // up there with the DSDT appended.
        EXPECT_EQ(s.dir.read(c.work), c.packed) << c.sw;
        EXPECT_SAME_IMAGE(s.dir.read("img.bin"),
                  build(with_modules({module(0x4008, "font.bin", kFont), module(c.type, c.work, c.packed)})))
            << c.sw;
    }
}

// Each case is followed by a good /epa and /err. As the next argument starts with a slash, it is
// not taken for the missing file name, and the module added for /epa proves that the run went on.
TEST(AddingE2e, InputsThatAreMissing) {
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        const char* summary;  // null: exit code 0
        int code;
    } cases[] = {
        // A failing /cpucode without an input file leaves the exit code at 0.
        {{"/cpucode"}, "CPUCODE.EXE file open error !!!\n", "", nullptr, 0},
        {{"/cpucode", "none.rom"}, "Can't open none.rom file\n\n", "", nullptr, 0},
        {{"/hpc"}, "HPM.EXE file open error !!!\n", "", "HPC", 15},
        {{"/hpm"}, "", "Can't open SMI.BIN\n", "HPM", 14},
        {{"/logo"}, "Can't open i:\\eprom\\D4LOGO.BMP file\n\n", "", "Logo", 5},
        {{"/vga", "none.rom"}, "Can't open none.rom file\n\n", "", "VGA", 1},
        // No default input: nothing to add, and no failure.
        {{"/ncr"}, "", "", nullptr, 0},
    };
    for (const Case& c : cases) {
        Session s;
        s.dir.write("img.bin", build(with_modules({module(0x4008, "font.bin", kFont)})));
        s.dir.write("e.bin", kEpa);
        std::vector<std::string> args = {"img.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"/epa", "e.bin", "/err"});
        e2e::Output o = s.run(args);
        // The loop goes on after the failure.
        std::string said = kDashes + c.out + packer_says(kEpa, "e.bin", 0x4002, 0);
        // The summary and the exit code belong to the earlier failure but come at the end, after
        // the output of the /epa that worked. A later success must not wipe out the remembered
        // error.
        if (c.summary) said += "\n!!! Combine " + std::string(c.summary) + " have some error.\n";
        EXPECT_EQ(o.out, said) << c.args[0];
        // The two streams are compared separately, as of these messages only the one about SMI.BIN
        // goes to standard error.
        EXPECT_EQ(o.err, c.err) << c.args[0];
        EXPECT_EQ(o.code, c.code) << c.args[0];
        EXPECT_SAME_IMAGE(s.dir.read("img.bin"),
                  build(with_modules({module(0x4008, "font.bin", kFont), module(0x4002, "e.bin", kEpa)})))
            << c.args[0];
    }
}

TEST(AddingE2e, DefaultLogoIsUsedAsAPrepackedRecord) {
    E2E_POSIX_ONLY("the default logo's name is a path on drive I: for a Windows program, a file of the current folder here");
    ModuleSpec logo = module(0x4000, "D4LOGO.BMP", make_code(0x200, 90));
    Bytes rec;
    std::string error;
    ASSERT_TRUE(make_record(logo, &rec, &error)) << error;
    Session s;
    s.dir.write("img.bin", build(with_modules({})));
    // On a POSIX system a backslash is an ordinary character, so this is a single file in the
    // scratch folder and needs no directories.
    s.dir.write("i:\\eprom\\D4LOGO.BMP", rec);
    e2e::Output o = s.run({"img.bin", "/logo"});
    EXPECT_EQ(o.out, kDashes + "Combine i:\\eprom\\D4LOGO.BMP file to img.bin...\n");
    EXPECT_SAME_IMAGE(s.dir.read("img.bin"), build(with_modules({logo})));

    // A file there that is no record is not copied into the chain.
    s.dir.write("i:\\eprom\\D4LOGO.BMP", make_code(0x200, 91));
    const Bytes before = s.dir.read("img.bin");
    o = s.run({"img.bin", "/logo"});
    EXPECT_EQ(o.out, kDashes + "Combine i:\\eprom\\D4LOGO.BMP file to img.bin...\n"
                               "i:\\eprom\\D4LOGO.BMP is not a module record.\n");
    EXPECT_SAME_IMAGE(s.dir.read("img.bin"), before);
}

// The tool writes its working files by fixed names, so an image or input that is one of them would
// be destroyed by the run. Such a file has to be found before anything is written, and all files
// are compared afterwards to prove it.
TEST(AddingE2e, WorkingFilesOfTheUserAreRefused) {
    const Bytes data = make_code(0x200, 95);
    struct Case {
        std::string image, input, link_to;  // link_to: the input is a hard link to this name
        std::string said;
    } cases[] = {
        {"bios.rom", "x.bin", "", "bios.rom would be overwritten by the working file bios.rom.\n"},
        {"img.bin", "original.tmp", "", "original.tmp would be overwritten by the working file original.tmp.\n"},
        // The same file under another name.
        {"img.bin", "mine.bin", "NCPUCODE.BIN", "mine.bin would be overwritten by the working file NCPUCODE.BIN.\n"},
        {"CPUCODE.BIN", "x.bin", "", "CPUCODE.BIN would be overwritten by the working file CPUCODE.BIN.\n"},
    };
    for (const Case& c : cases) {
        Session s;
        const Bytes img = build(with_modules({}));
        s.dir.write(c.image, img);
        s.dir.write(c.link_to.empty() ? c.input : c.link_to, data);
        if (!c.link_to.empty()) {
            // The hard link gives one file two names. Comparing names alone would let mine.bin
            // pass, and writing NCPUCODE.BIN in place would then change it.
            ASSERT_EQ(link(s.dir.file(c.link_to).c_str(), s.dir.file(c.input).c_str()), 0);
        }
        e2e::Output o = s.run({c.image, "/logo", c.input, "/epa", c.input});
        // An image in the way ends the run with one message. An input in the way only fails its
        // switch, so the message comes once for /logo and once more for /epa.
        EXPECT_EQ(o.out, kDashes + c.said + (c.image == "img.bin" ? c.said : "")) << c.input;
        EXPECT_EQ(s.dir.read(c.image), img) << c.input;
        EXPECT_EQ(s.dir.read(c.input), data) << c.input;
    }
}

TEST(AddingE2e, ChainEndingInForeignBytesTakesNoModule) {
    ImageSpec plan = with_modules({module(0x4008, "font.bin", kFont)});
    BuiltImage b;
    Bytes img = build(plan, &b);
    // Bytes 0x11 to 0x88 over the place where the chain ends make it neither a record nor erased
    // space. The tool cannot know what they belong to, so it must not write there.
    for (int i = 0; i < 8; ++i) img[b.chain_end + i] = static_cast<uint8_t>(0x11 * (i + 1));
    Session s;
    s.dir.write("img.bin", img);
    s.dir.write("l.bin", kEpa);
    e2e::Output o = s.run({"img.bin", "/logo", "l.bin"});
    EXPECT_EQ(o.out, kDashes + packer_says(kEpa, "l.bin", 0x4000, 0) +
                         "img.bin: the module chain ends in no module record; nothing added.\n");
    // The check values are made right again; the module area is as it was.
    const Bytes after = s.dir.read("img.bin");
    // The sizes must be equal before the range is compared, because std::equal is given no end for
    // the second image.
    ASSERT_EQ(after.size(), img.size());
    EXPECT_TRUE(std::equal(img.begin() + b.chain_start, img.begin() + b.module_area_end, after.begin() + b.chain_start));
}

// The expected contents come from the same converters, called directly. The test thus checks which
// converter and settings a switch selects, not the conversion itself.
TEST(AddingE2e, ContentIsConvertedByTheSwitchAndTheFile) {
    using content_test::make_bmp;
    const Bytes bmp = make_bmp(8, 24, 10, content_test::spread_table(256), [](int x, int y) {
        return static_cast<uint8_t>(x * 7 + y);
    });
    const Bytes small = make_bmp(4, 12, 6, content_test::spread_table(16), [](int x, int y) {
        return static_cast<uint8_t>((x + y) & 15);
    });
    const Bytes deep = make_bmp(24, 8, 4, {}, [](int x, int y) { return static_cast<uint8_t>(x + y); });
    const Bytes text = {'a', 'b', '\t', 'c', '\n', 'd', 'e', '\n'};
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
    jpeg.resize(0x80, 0x5A);
    const uint8_t option = 0x11;
    auto logo = [&](const Bytes& pic, bool full, uint8_t byte) {
        LogoSettings s;
        s.full_screen = full;
        s.option_byte = byte;
        Bytes out;
        EXPECT_NE(convert_bitmap_logo(pic, s, out), 0);
        return out;
    };
    // Bit 0 of the option byte makes a difference for this picture.
    ASSERT_NE(logo(small, false, option), logo(small, false, option & 0xFE));
    Bytes osb, gui;
    EXPECT_NE(convert_osb_bitmap(bmp, OsbNumbers{}, osb), 0);
    EXPECT_NE(convert_24bit_bitmap(deep, OsbNumbers{}, gui), 0);
    // `content` is what must reach the packer and `name` what the header must hold. /JPEG2 and
    // /GIF1 store a fixed name instead of the file's. /GIF1 is given JPEG bytes on purpose of the
    // case: they go in unwrapped, as the switch and not the content decides on the wrapping.
    struct Case {
        const char* sw;
        Bytes file;
        uint16_t type;
        Bytes content;     // what is packed
        std::string name;  // the stored name
    } cases[] = {
        {"/logo", bmp, 0x4000, logo(bmp, true, option), "f.in"},
        {"/logo7", small, 0x4025, logo(small, true, option), "f.in"},
        // Switches of the EPA kind keep the picture's size and clear the option's bit 0.
        {"/epa", small, 0x4002, logo(small, false, option & 0xFE), "f.in"},
        {"/logo2", bmp, 0x4020, logo(bmp, false, option & 0xFE), "f.in"},
        {"/OSB_LOGO3", bmp, 0x4049, osb, "f.in"},
        {"/OSB_BMP_GUI", deep, 0x404E, gui, "f.in"},
        {"/mib", text, 0x400F, convert_mib_document(text), "f.in"},
        // The switch comes before the content: a bitmap given for /mib is a document.
        {"/mib", bmp, 0x400F, convert_mib_document(bmp), "f.in"},
        {"/vlkflash", bmp, 0x4026, bmp, "f.in"},
        {"/JPEG2", jpeg, 0x4059, wrap_jpeg(jpeg), "VLK-JPEG.BIN"},
        {"/GIF1", jpeg, 0x40BD, jpeg, "VLK-GIF.BIN"},
    };
    for (const Case& c : cases) {
        ImageSpec plan = with_modules({});
        // The option byte is part of the image. The run gets no other hint of it, so the tool has
        // to read it from there before it converts the picture.
        plan.logo_option = option;
        Session s;
        s.dir.write("img.bin", build(plan));
        s.dir.write("f.in", c.file);
        e2e::Output o = s.run({"img.bin", c.sw, "f.in"});
        EXPECT_EQ(o.out, kDashes + packer_says(c.content, c.name, c.type, 0)) << c.sw;
        plan.modules = {module(c.type, c.name, c.content)};
        EXPECT_SAME_IMAGE(s.dir.read("img.bin"), build(plan)) << c.sw;
    }
}

TEST(AddingE2e, RefusedBitmapAddsNothing) {
    const Bytes deep = content_test::make_bmp(24, 8, 4, {}, [](int, int) { return uint8_t{9}; });
    Bytes none;
    con_capture_begin();
    // The converter returns 0 for this 24-bit picture and prints its reason, which is captured to
    // be expected from the program as well.
    EXPECT_EQ(convert_bitmap_logo(deep, LogoSettings{}, none), 0);
    const std::string refusal = con_capture_end();
    Session s;
    const Bytes img = build(with_modules({module(0x4000, "old.bmp", kOldLogo)}));
    s.dir.write("img.bin", img);
    s.dir.write("deep.bmp", deep);
    e2e::Output o = s.run({"img.bin", "/logo", "deep.bmp", "/err"});
    // No packer lines are expected: the picture is converted first, and a refusal there ends the
    // switch before anything is packed. The old logo must therefore stay in place.
    EXPECT_EQ(o.out, kDashes + refusal + "\n!!! Combine Logo have some error.\n");
    EXPECT_EQ(o.code, 5);
    EXPECT_SAME_IMAGE(s.dir.read("img.bin"), img);
}

// The walk's refusals fail the switch: under /err the run ends with its
// number and the summary, and the image stays as it was.
TEST(AddingE2e, SlotLimitsAndAnExistingIsaRomFailTheSwitch) {
    auto option_rom = [](bool pci, uint16_t device, uint32_t seed) { return e2e_fixture::option_rom(device, seed, pci); };
    std::vector<ModuleSpec> six_vga, four_isa;
    // Fills the types 0x4080 to 0x4085 with ROMs for six different devices. The seventh has yet
    // another device, so it matches none of them and fails for want of a slot.
    for (uint16_t i = 0; i < 6; ++i)
        six_vga.push_back(module(uint16_t(0x4080 + i), "v" + std::to_string(i), option_rom(true, uint16_t(0x20 + i), i)));
    // The types 0x40A4 to 0x40A7, taken up by four ROMs without an address. They all have device 0
    // and differ only by their seeds, so a further ROM with another seed is new content and finds
    // no slot left.
    for (uint16_t i = 0; i < 4; ++i)
        four_isa.push_back(module(uint16_t(0x40A4 + i), "i" + std::to_string(i), option_rom(false, 0, 10 + i)));
    // The same bytes serve as the module in the image and as the file to add. Only equal content
    // leads to the "Exist" message, as the slots after this one are still free.
    const Bytes kept_isa = option_rom(false, 0, 3);
    struct Case {
        const char* what;
        std::vector<ModuleSpec> mods;
        const char* sw;
        Bytes rom;
        bool err;
        const char* message;
        int code;
    } cases[] = {
        {"seventh VGA ROM", six_vga, "/vga", option_rom(true, 0x40, 9), true,
         "WARNING : VGA ROM Max 6 slots.\n\n!!! Combine VGA have some error.\n", 1},
        {"seventh VGA ROM without /err", six_vga, "/vga", option_rom(true, 0x40, 9), false,
         "WARNING : VGA ROM Max 6 slots.\n", 0},
        {"fifth plain ISA ROM", four_isa, "/isa", option_rom(false, 0, 30), true,
         "WARNING : ISA ROM Max 8 slots.\n\n!!! Combine ISA have some error.\n", 17},
        {"ISA ROM already there", {module(0x40A4, "i", kept_isa)}, "/isa", kept_isa, true,
         "CAUTION : This [new.rom] ISA ROM Exist\n\n!!! Combine ISA have some error.\n", 17},
    };
    for (const Case& c : cases) {
        Session s;
        const Bytes before = build(with_modules(c.mods));
        s.dir.write("bios.bin", before);
        s.dir.write("new.rom", c.rom);
        std::vector<std::string> args = {"bios.bin", c.sw, "new.rom"};
        if (c.err) args.push_back("/err");
        const e2e::Output o = s.run(args);
        // Only this part of the output is searched for, since the lines printed ahead of it are
        // not what the test is about.
        EXPECT_NE(o.out.find(c.message), std::string::npos) << c.what << ":\n" << o.out;
        EXPECT_EQ(o.code, c.code) << c.what;
        if (c.err) {
            EXPECT_SAME_IMAGE(s.dir.read("bios.bin"), before);
        }
    }
}
