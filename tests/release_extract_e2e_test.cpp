// Release and extract through the built programs: slot listings and choices
// read from standard input, the extract file name, compaction, and the names
// an extract refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "content/jpeg_logo.h"
#include "content/osb_bitmap.h"
#include "e2e_fixtures.h"
#include "e2e_util.h"
#include "image/record.h"
#include "image_builder.h"
#include "module_content.h"

using namespace e2e_fixture;

namespace {

// Runs the built program on images made from a spec and compares its console text, exit code,
// extracted files and the image it leaves with what the spec predicts. image_with makes the spec,
// BuiltBench builds it, run starts the program with arguments, standard input and a flag for the
// earlier edition, and image reads the result back. The positions in b.built describe the image
// before the run, so a record that moves is looked for at its new place. Each run gets a new
// bench, so no case starts from an image that an earlier one edited.
const std::string kDashes = "----------------------------------\n";
// Eight characters with no terminating zero, so the array can be compared byte for byte with the
// mark behind a CPU code block.
const uint8_t kAlin16[] = {'*', 'A', 'L', 'I', 'N', '1', '6', '*'};

// The range is half open, and an empty one counts as erased. Nothing is clamped: from must not
// exceed to, and to must not exceed the image size.
bool all_erased(const Bytes& b, uint64_t from, uint64_t to) {
    return std::all_of(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(to),
                       [](uint8_t v) { return v == 0xFF; });
}


// The list replaces the modules of the basic spec, so index 0 of module_pos and module_length
// belongs to the first module passed here.
ImageSpec image_with(const std::vector<ModuleSpec>& modules) {
    ImageSpec s = basic_image_spec(0x100000);
    s.modules = modules;
    return s;
}

}  // namespace

TEST(ReleaseExtractRun, TheOnlyVgaRomIsReleasedWithoutAQuestionAndTheChainCloses) {
    const Bytes font = make_font(3);
    BuiltBench b(image_with({module(0x4080, "vga.rom", option_rom(1, 1)), module(0x4008, "font.bin", font)}));
    // Copied before the run, because the release moves this record down to the start of the chain.
    const Bytes font_record = slice(b.built.bytes, b.built.module_pos[1], b.built.module_length[1]);

    e2e::Output o = b.run({"bios.bin", "/vga", "release"});
    EXPECT_EQ(o.out, kDashes + "VGA ROM - - - [1] : vga.rom\n[VGA-1] ROM is release\n");
    EXPECT_EQ(o.code, 0);
    const Bytes img = b.image();
    // The record behind the released one must arrive unchanged at the chain start, and the space
    // from its end to the area end must read 0xFF, with no remains of its old copy.
    EXPECT_EQ(slice(img, b.built.chain_start, font_record.size()), font_record);
    EXPECT_TRUE(all_erased(img, b.built.chain_start + font_record.size(), b.built.module_area_end));
}

TEST(ReleaseExtractRun, ReleasingTheOnlyModuleErasesTheChainUpToTheAreaEnd) {
    BuiltBench b(image_with({module(0x4000, "logo.bin", make_code(3000, 5))}));
    e2e::Output o = b.run({"bios.bin", "/logo", "release"});
    EXPECT_EQ(o.out, kDashes + "[Logo] ROM is release\n");
    EXPECT_TRUE(all_erased(b.image(), b.built.chain_start, b.built.module_area_end));
}

// ISA ROMs in 0x40A1 (placed at an address, outside its header sum) and
// 0x40A5, and a module of another kind in the ID that 'Z' would reach.
TEST(ReleaseExtractRun, IsaChoices) {
    const Bytes at_b = option_rom(0, 11, false), at_2 = option_rom(0, 12, false);
    const std::string listing = kDashes + "ISA ROM - - - [B] : b.rom\nISA ROM - - - [2] : two.rom\nEnter a choice:";
    struct Case {
        const char* input;
        const Bytes* extracted;  // null: no file
        std::string tail;
    } cases[] = {
        {"B\n", &at_b, "\n[ISA-B] ROM extracted to \"out.rom\"\n"},
        {"b\n", &at_b, "\n[ISA-B] ROM extracted to \"out.rom\"\n"},
        {"2\n", &at_2, "\n[ISA-2] ROM extracted to \"out.rom\"\n"},
        {"F\n", &at_2, "\n[ISA-2] ROM extracted to \"out.rom\"\n"},
        {"Z\n", nullptr, "Can't found [ISA] ROM...\n\n!!! Combine ISA have some error.\n"},
        {"0\n", nullptr, ""},
    };
    for (const Case& c : cases) {
        BuiltBench b(image_with({module(0x40A1, "b.rom", at_b, 0xE000), module(0x40B9, "group.bin", make_code(700, 2)),
                            module(0x40A5, "two.rom", at_2)}));
        // Under /err a choice that names no module fails the extract; an invalid one ends the run.
        e2e::Output o = b.run({"bios.bin", "/isa", "extract", "out.rom", "/err"}, c.input);
        EXPECT_EQ(o.out, listing + c.tail) << c.input;
        EXPECT_EQ(o.code, c.input[0] == 'Z' ? 17 : 0) << c.input;
        EXPECT_EQ(o.err, "") << c.input;
        if (c.extracted)
            EXPECT_EQ(b.dir.read("out.rom"), *c.extracted) << c.input;
        else
            EXPECT_FALSE(b.dir.exists("out.rom")) << c.input;
        EXPECT_EQ(b.image(), b.built.bytes) << c.input;
    }
}

TEST(ReleaseExtractRun, AnInvalidChoiceEndsTheRunBeforeTheNextSwitch) {
    // p.rom is there so that the second switch would have something to release. Had it run after
    // the invalid choice, both the output and the image would differ.
    BuiltBench b(image_with({module(0x4080, "a.rom", option_rom(1, 1)), module(0x4081, "b.rom", option_rom(2, 2)),
                        module(0x4086, "p.rom", option_rom(3, 3))}));
    e2e::Output o = b.run({"bios.bin", "/vga", "release", "/pci", "release"}, "9\n");
    EXPECT_EQ(o.out, kDashes + "VGA ROM - - - [1] : a.rom\nVGA ROM - - - [2] : b.rom\nEnter a choice:");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(b.image(), b.built.bytes);
}

// A script answers from a pipe: the choice is one line, of which the first
// character counts, and the file name is the next line.
TEST(ReleaseExtractRun, FromAPipeTheChoiceIsOneLineAndTheNameTheNext) {
    const Bytes second = option_rom(2, 2);
    const std::string listing = kDashes + "VGA ROM - - - [1] : first.rom\nVGA ROM - - - [2] : second.rom\nEnter a choice:";
    // The inputs cover what may follow the choice: the end of input, an empty line, a name, more
    // text on the choice's own line, and carriage returns. Text after the '2' must not leak into
    // the file name, and a '\r' must not become part of it.
    struct Case {
        const char* input;
        const char* name;  // the file the module lands in
    } cases[] = {
        {"2\n", "second.rom"},  // no name line: the stored name
        {"2\n\n", "second.rom"},
        {"2\nmine.rom\n", "mine.rom"},
        {"2nd one\nmine.rom\n", "mine.rom"},
        {"2\r\nmine.rom\r\n", "mine.rom"},
    };
    for (const Case& c : cases) {
        BuiltBench b(image_with({module(0x4080, "first.rom", option_rom(1, 1)), module(0x4081, "second.rom", second)}));
        e2e::Output o = b.run({"bios.bin", "/vga", "extract"}, c.input);
        // The offered name belongs to the chosen slot, so it is second.rom in each case, even when
        // a typed name then replaces it.
        EXPECT_EQ(o.out, listing + "Enter an extract file Name: (second.rom) \n[VGA-2] ROM extracted to \"" + c.name +
                             "\"\n")
            << c.input;
        EXPECT_EQ(b.dir.read(c.name), second) << c.input;
        // Neither working file may remain in the directory once the run is over.
        EXPECT_FALSE(b.dir.exists("FILE_BUF.BIN"));
        EXPECT_FALSE(b.dir.exists("original.tmp"));
    }
}

TEST(ReleaseExtractRun, TheCommandLineNamesTheFileOnlyInTheImageFirstForm) {
    const Bytes font = make_font(9);
    {
        BuiltBench b(image_with({module(0x4008, "font.bin", font)}));
        e2e::Output o = b.run({"bios.bin", "/fnt0", "extract", "out.rom"});
        EXPECT_EQ(o.out, kDashes + "[FNT0] ROM extracted to \"out.rom\" \n");
        EXPECT_EQ(b.dir.read("out.rom"), font);
    }
    {
        BuiltBench b(image_with({module(0x4008, "font.bin", font)}));
        // With no image named first, out.rom is not taken as the file name. The name comes from
        // standard input, and the check below makes sure that out.rom was not written.
        e2e::Output o = b.run({"/fnt0", "extract", "out.rom"}, "typed.rom\n");
        // Input from a pipe is not echoed, so the result message follows the prompt on the same
        // row.
        EXPECT_EQ(o.out, kDashes + "Enter an extract file Name: (font.bin) [FNT0] ROM extracted to \"typed.rom\" \n");
        EXPECT_EQ(b.dir.read("typed.rom"), font);
        EXPECT_FALSE(b.dir.exists("out.rom"));
    }
    // A later switch does not take the first one's name argument, nor a keyword.
    {
        BuiltBench b(image_with({module(0x4008, "font.bin", font), module(0x4009, "font1.bin", make_font(4))}));
        // Each request reads one line, in the order of the switches: /fnt1 gets one.rom and /fnt0
        // gets zero.rom. A file called "extract" would mean that a keyword had been taken for a
        // name.
        e2e::Output o = b.run({"/fnt1", "extract", "/fnt0", "extract"}, "one.rom\nzero.rom\n");
        EXPECT_EQ(o.out, kDashes + "Enter an extract file Name: (font1.bin) [FNT1] ROM extracted to \"one.rom\" \n" +
                             "Enter an extract file Name: (font.bin) [FNT0] ROM extracted to \"zero.rom\" \n");
        EXPECT_EQ(b.dir.read("zero.rom"), font);
        EXPECT_FALSE(b.dir.exists("extract"));
    }
}

TEST(ReleaseExtractRun, NamesThatWouldDestroyTheImageOrAWorkingFileAreRefused) {
    const Bytes font = make_font(1);
    // The second name carries a "./" prefix, so the test must compare the file that the name leads
    // to and not just its spelling.
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"original.tmp", "Can't extract to \"original.tmp\": the tool uses that file as a working file.\n"},
        {"./FILE_BUF.BIN", "Can't extract to \"./FILE_BUF.BIN\": the tool uses that file as a working file.\n"},
        {"bios.bin", "Can't extract to \"bios.bin\": it is the BIOS image being edited.\n"},
    };
    for (const Case& c : cases) {
        BuiltBench b(image_with({module(0x4008, "font.bin", font)}));
        // With /err the refusal shows as the "Combine" message and exit code 18. The image must
        // stay as built, and no working file may be left behind.
        e2e::Output o = b.run({"bios.bin", "/fnt0", "extract", c.name, "/err"});
        EXPECT_EQ(o.out, kDashes + c.message + "\n!!! Combine FNT0 have some error.\n") << c.name;
        EXPECT_EQ(o.code, 18) << c.name;
        EXPECT_EQ(b.image(), b.built.bytes) << c.name;
        EXPECT_FALSE(b.dir.exists("original.tmp")) << c.name;
        EXPECT_FALSE(b.dir.exists("FILE_BUF.BIN")) << c.name;
    }
}

TEST(ReleaseExtractRun, AStoredNameOffersOnlyAFileOfTheCurrentDirectory) {
    const Bytes font = make_font(2);
    // stored is the name inside the module's record, tail is what follows the prompt, and lands is
    // the file expected in the directory, or null when nothing is written. Both kinds of slash end
    // a directory part. "C:.." leaves no usable file name, so the offer is empty.
    struct Case {
        const char* stored;
        std::string tail;
        const char* lands;
    } cases[] = {
        {"..\\..\\evil.rom", "(evil.rom) [FNT0] ROM extracted to \"evil.rom\" \n", "evil.rom"},
        {"/tmp/evil.rom", "(evil.rom) [FNT0] ROM extracted to \"evil.rom\" \n", "evil.rom"},
        {"C:..", "() No extract file name; nothing is extracted.\n", nullptr},
    };
    for (const Case& c : cases) {
        BuiltBench b(image_with({module(0x4008, c.stored, font)}));
        // The empty line accepts the offered name. When the offer is empty too, there is no name
        // left and the extract gives up.
        e2e::Output o = b.run({"bios.bin", "/fnt0", "extract"}, "\n");
        EXPECT_EQ(o.out, kDashes + "Enter an extract file Name: " + c.tail) << c.stored;
        if (c.lands) {
            EXPECT_EQ(b.dir.read(c.lands), font) << c.stored;
        }
    }
}

TEST(ReleaseExtractRun, AcpiTablesAreListedFromTheirUnpackedHeaders) {
    const Bytes ssdt = make_acpi_table("SSDT", "ZOEMID", "CPUTABLE", 200, 1);
    // The ID field is eight bytes wide. The zeros fill it here, and the listing must stop at the
    // first of them and print MADT.
    const char madt[8] = {'M', 'A', 'D', 'T', 0, 0, 0, 0};  // a table ID shorter than its field
    const Bytes apic = make_acpi_table("APIC", "ZOEMID", madt, 120, 2);
    // The listed letter comes from the type ID: 0x40C0 is A and 0x40C3 is D, with no rows for the
    // unused B and C. The signature column shows APIC from the table itself, whatever the file is
    // called.
    BuiltBench b(image_with({module(0x40C0, "ssdt.aml", ssdt), module(0x40C3, "apic.aml", apic)}));
    e2e::Output o = b.run({"bios.bin", "/ACPIModule", "extract", "out.aml"}, "d\n");
    EXPECT_EQ(o.out, kDashes +
                         "ACPI table ROM - - -  : Index Signature OemTableId OemRevision FileName\n"
                         "ACPI table ROM - - -  : A     SSDT      CPUTABLE   00000001        ssdt.aml\n"
                         "ACPI table ROM - - -  : D     APIC      MADT   00000001        apic.aml\n"
                         "Enter a choice:[ACPI module-D] ROM extracted to \"out.aml\" \n");
    EXPECT_EQ(b.dir.read("out.aml"), apic);
}

TEST(ReleaseExtractRun, ArenaSwitchesWalkTheArena) {
    // The chain module shares type 0x3010 with the arena's first module, so a switch that searched
    // the chain would release the wrong one.
    ImageSpec s = image_with({module(0x3010, "chain.bin", make_code(400, 1))});
    s.arena.present = true;
    s.arena.marker_pos = s.size - 0x20000 + 0x4000;
    s.arena.modules = {{0x3010, "mem.bin", make_code(300, 2)}, {0x3011, "pe.bin", make_code(200, 3)}};
    BuiltBench b(s);
    const uint32_t second = b.built.arena_pos[1];
    const Bytes second_record = slice(b.built.bytes, second, b.built.arena_end - second);

    e2e::Output o = b.run({"bios.bin", "/BTMEM", "release"});
    // The record behind is re-placed: packed again, stored, its data on its boundary.
    EXPECT_EQ(o.out, kDashes + "Adding pe.bin  100.0%\n[BTMEM] ROM is release\n");
    const Bytes img = b.image();
    RecordHeader h = read_record_header(img, b.built.arena_start);
    EXPECT_EQ(h.type_id, 0x3011);
    EXPECT_EQ(record_method_char(h), '0');
    // header_size counts from offset 2, so the header ends at header_size + 2. The byte at
    // raw[header_size] adds the further bytes that stand before the data, and the sum must fall on
    // a multiple of 128.
    EXPECT_EQ((b.built.arena_start + h.header_size + 2 + h.raw[h.header_size]) % 128, 0u);
    // Two bytes of the size are enough, as the module was made from 200 bytes. The shift binds
    // tighter than the |, so the high byte is moved before the two are joined.
    EXPECT_EQ(h.original_size, second_record[kRecOriginalSize] | second_record[kRecOriginalSize + 1] << 8);
    // What the two old records took beyond the new one must be erased up to the old end of the
    // arena.
    EXPECT_TRUE(all_erased(img, b.built.arena_start + record_length(h), b.built.arena_end));
    // The chain's record of the same type stays.
    EXPECT_EQ(slice(img, b.built.chain_start, b.built.module_length[0]),
              slice(b.built.bytes, b.built.chain_start, b.built.module_length[0]));
}

TEST(ReleaseExtractRun, NonCompressedCpuCodeWithoutAChainModule) {
    ImageSpec s = image_with({module(0x4008, "font.bin", make_font(1))});
    s.ncpu.present = true;
    s.ncpu.data = make_code(0x800, 4);
    {
        BuiltBench b(s);
        // An extract looks for a chain module and does not fall back to the block, so the image
        // stays as it was.
        e2e::Output o = b.run({"bios.bin", "/NC_CPUCODE", "extract", "x.bin"});
        EXPECT_EQ(o.out, kDashes + "Can't found [NC_CPUCODE] ROM...\n");
        EXPECT_EQ(b.image(), b.built.bytes);
    }
    {
        BuiltBench b(s);
        // A release reports the missing chain module as well, but then goes on to erase the block
        // and prints the address where it began.
        e2e::Output o = b.run({"bios.bin", "/NC_CPUCODE", "release"});
        char line[64];
        // The text takes at most 39 characters with an eight-digit address, so it fits the 64-byte
        // buffer.
        std::snprintf(line, sizeof line, "\n  Free address [%X] of the BIOS\n", b.built.ncpu_start);
        EXPECT_EQ(o.out, kDashes + "Can't found [NC_CPUCODE] ROM...\n" + line);
        // The erased range runs 32 bytes past the data, because the block includes the trailer
        // that holds its mark.
        EXPECT_TRUE(all_erased(b.image(), b.built.ncpu_start, b.built.ncpu_start + b.built.ncpu_size + 32));
    }
    // The earlier edition only walks the chain.
    {
        BuiltBench b(s);
        e2e::Output o = b.run({"bios.bin", "/NC_CPUCODE", "release"}, "", true);
        EXPECT_NE(o.out.find("Can't found [NC_CPUCODE] ROM...\n"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("Free address"), std::string::npos) << o.out;
        EXPECT_EQ(slice(b.image(), b.built.ncpu_start, b.built.ncpu_size),
                  slice(b.built.bytes, b.built.ncpu_start, b.built.ncpu_size));
    }
}

TEST(ReleaseExtractRun, HoleRequestsLookInTheChainFirst) {
    BuiltBench b(image_with({module(0x4008, "font.bin", make_font(1))}));
    // The image has no hole, so both messages appear in the order of the search: first the chain,
    // then the holes.
    e2e::Output o = b.run({"bios.bin", "/HOLE3", "release"});
    EXPECT_EQ(o.out, kDashes + "Can't found [HOLE3] ROM...\nBIOS file doesn't support Hole \n");
}

// A release that is not the first request leaves the earlier edition without
// the extension pointer; its block at the top of the area must survive.
TEST(ReleaseExtractRun, EarlierEditionReleaseKeepsTheBlockAtTheAreaTop) {
    const Bytes font = make_font(5);
    ImageSpec s = image_with({module(0x4008, "font.bin", font), module(0x4009, "font1.bin", make_font(6))});
    s.ncpu.present = true;
    s.ncpu.data = make_code(0x400, 8);
    BuiltBench b(s);
    // The extract comes first so that the release is the second request. Prompt and extract
    // message take 71 columns with f.bin as the name, and "[FNT1] RO" fills the remaining nine, so
    // the row breaks inside "ROM".
    e2e::Output o = b.run({"bios.bin", "/fnt0", "extract", "/fnt1", "release"}, "f.bin\n", true);
    // The extract message has no line end; the 80-column console wraps the row.
    EXPECT_NE(o.out.find("\nEnter an extract file Name :(font.bin) [FNT0] ROM is extracted to f.bin[FNT1] RO\n"
                         "M is release\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(b.dir.read("f.bin"), font);
    const Bytes img = b.image();
    const uint32_t top = b.built.ncpu_start;
    EXPECT_EQ(slice(img, top, b.built.ncpu_size + 32), slice(b.built.bytes, top, b.built.ncpu_size + 32));
    // Erasing starts at the released module and must stop at the first byte of the block, not at
    // the end of the area.
    EXPECT_TRUE(all_erased(img, b.built.module_pos[1], top));
}

TEST(ReleaseExtractRun, PicturesComeBackInTheFormTheyWereAddedFrom) {
    const Bytes jpeg = make_code(5000, 7), logo = make_logo16(64, 32, 1);
    // The stored form is a four-byte mark followed by the picture. An extract that knows the mark
    // returns the picture alone.
    Bytes wrapped24(kWrapped24Mark, kWrapped24Mark + 4);
    const Bytes picture = make_code(300, 8);
    wrapped24.insert(wrapped24.end(), picture.begin(), picture.end());
    Bytes logo_bmp;
    // The expected bitmap comes from the same conversion routine that the project provides, so
    // this test shows that the extract applies it, not that its pixels are right.
    ASSERT_TRUE(convert_back_to_bmp(logo, logo_bmp));
    const Bytes wrapped_jpeg = wrap_jpeg(jpeg);

    struct Case {
        bool legacy;
        const char* sw;
        uint16_t id;
        const Bytes* stored;
        const Bytes* extracted;
    } cases[] = {
        {false, "/JPEG", 0x4057, &wrapped_jpeg, &jpeg},
        {false, "/logo", 0x4000, &logo, &logo_bmp},
        {false, "/fnt0", 0x4008, &wrapped24, &picture},
        {true, "/logo", 0x4000, &logo, &logo_bmp},
        // The earlier edition converts logos only.
        {true, "/JPEG", 0x4057, &wrapped_jpeg, &wrapped_jpeg},
        {true, "/fnt0", 0x4008, &wrapped24, &wrapped24},
    };
    for (const Case& c : cases) {
        BuiltBench b(image_with({module(c.id, "pic.bin", *c.stored)}));
        // The name is given twice, since the earlier edition asks for it while the current one
        // takes it from the command line.
        e2e::Output o = b.run({"bios.bin", c.sw, "extract", "out.bin"}, "out.bin\n", c.legacy);
        EXPECT_EQ(b.dir.read("out.bin"), *c.extracted) << c.sw << (c.legacy ? " earlier" : "") << "\n" << o.out;
    }
}

// The extension pointer still names the old block until the run finishes; a
// release must not compact up to it over the larger block placed below it.
TEST(ReleaseExtractRun, AReleaseAfterANewCpuCodeBlockKeepsTheBlock) {
    ImageSpec s = image_with({module(0x4008, "font.bin", make_font(1)), module(0x4009, "font1.bin", make_font(2))});
    s.ncpu.present = true;
    s.ncpu.data = make_code(0x800, 4);
    BuiltBench b(s);
    Bytes exe(32, 0);
    exe[0] = 'M';
    exe[1] = 'Z';
    // A paragraph is 16 bytes, so 2 puts the program's content at offset 32, right behind this
    // 32-byte header.
    exe[8] = 2;  // header paragraphs
    const Bytes payload = make_code(0x600, 5);
    exe.insert(exe.end(), payload.begin(), payload.end());
    b.dir.write("code.exe", exe);

    // The order matters: the CPU code block is placed first, and the release then compacts the
    // chain beneath it.
    e2e::Output o = b.run({"bios.bin", "/NC_CPUCODE", "code.exe", "/fnt0", "release"});
    EXPECT_NE(o.out.find("[FNT0] ROM is release\n"), std::string::npos) << o.out;
    // The new payload is added behind the old data: 0x800 + 0x600 = 0xE00 bytes.
    Bytes block = s.ncpu.data;
    block.insert(block.end(), payload.begin(), payload.end());
    // The block ends 32 bytes below the area end to leave room for its trailer, so it starts at
    // the area end minus 0xE20.
    const uint64_t start = b.built.module_area_end - block.size() - 32;
    const Bytes img = b.image();
    EXPECT_EQ(slice(img, start, block.size()), block);
    EXPECT_EQ(slice(img, start + block.size(), 8), Bytes(kAlin16, kAlin16 + 8));
}

// A header claiming more data than the area holds: a release would cut the
// area short in the middle of whatever follows, so it is refused.
TEST(ReleaseExtractRun, ARecordReachingPastItsAreaIsNotReleased) {
    BuiltBench b(image_with({module(0x4008, "font.bin", make_font(1)), module(0x4009, "font1.bin", make_font(2))}));
    Bytes img = b.built.bytes;
    const uint32_t pos = b.built.module_pos[0];
    // The size is set to an address near the top of the area. Counted from a record that starts
    // above zero, it must reach past the area end.
    put32(img.data() + pos + kRecPackedSize, b.built.module_area_end);
    // The header sum covers the size field, so it is computed again. The claimed length is then
    // what is wrong with the record, not a stale sum.
    img[pos + kRecHeaderSum] = compute_header_sum(img.data() + pos);
    b.dir.write("bios.bin", img);
    e2e::Output o = b.run({"bios.bin", "/fnt0", "release"});
    EXPECT_EQ(o.out, kDashes + "[FNT0] ROM reaches past the end of its area; it is not released.\n");
    EXPECT_EQ(b.image(), img);
}

TEST(ReleaseExtractRun, PlacedPe32ModulesLoseTheirChecksumByteWhenTheBootBlockSaysSo) {
    const Bytes code = make_code(700, 11);
    struct Case {
        uint8_t bs1_flags;
        bool legacy;
        size_t expect_size;
    } cases[] = {
        {0x80, false, 699},  // the boot block's PE32 checksum flag is set
        {0x00, false, 700},
        {0x80, true, 700},  // the earlier edition has no such flag
    };
    for (const Case& c : cases) {
        ImageSpec plan = image_with({module(0x4069, "minit.efi", code)});
        plan.bs1.flags = c.bs1_flags;
        BuiltBench b(plan);
        // The earlier edition always asks for the name.
        e2e::Output o = b.run({"bios.bin", "/MINIT", "extract", "out.bin"}, "out.bin\n", c.legacy);
        const Bytes out = b.dir.read("out.bin");
        // The size has to be settled first, since std::equal walks the whole of out and would read
        // past code if out were longer.
        ASSERT_EQ(out.size(), c.expect_size) << o.out;
        // The bytes match from the front, so the one missing from a 699-byte result is the last.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), code.begin())) << int(c.bs1_flags);
    }
}

// Each kind names itself when it finds nothing; a chain that ends in foreign
// bytes silences the walk, but not an empty slot listing.
TEST(ReleaseExtractRun, NotFoundMessagesNameTheKind) {
    // The heading is printed before any table is found, so it appears even when the listing is
    // empty.
    const std::string acpi_heading = "ACPI table ROM - - -  : Index Signature OemTableId OemRevision FileName\n";
    // The rows for /group7 and /fnt1 look for a single type ID, and these fall silent when the
    // chain ends in foreign bytes. The kinds with several slots report in both cases, and /ncr
    // reports under the name PCI.
    struct Case {
        std::vector<std::string> request;
        std::string erased_end;   // output when the chain ends with an erased header
        std::string foreign_end;  // output when it ends in bytes that are no record
    } cases[] = {
        {{"/pci", "release"}, "Can't found [PCI] ROM...\n", "Can't found [PCI] ROM...\n"},
        {{"/ncr", "extract", "x.rom"}, "Can't found [PCI] ROM...\n", "Can't found [PCI] ROM...\n"},
        {{"/vga", "release"}, "Can't found [VGA] ROM...\n", "Can't found [VGA] ROM...\n"},
        {{"/isa", "extract", "x.rom"}, "Can't found [ISA] ROM...\n", "Can't found [ISA] ROM...\n"},
        {{"/ACPIModule", "release"}, acpi_heading + "Can't found [ACPIModule] ROM...\n",
         acpi_heading + "Can't found [ACPIModule] ROM...\n"},
        {{"/group7", "release"}, "Can't found [GROUP7] ROM...\n", ""},
        {{"/fnt1", "extract", "x.bin"}, "Can't found [FNT1] ROM...\n", ""},
    };
    for (const bool foreign : {false, true}) {
        for (const Case& c : cases) {
            BuiltBench b(image_with({module(0x4008, "font.bin", make_font(2))}));
            Bytes img = b.built.bytes;
            if (foreign) {
                // Writes 0x11, 0x22 and so on up to 0x88 where the chain ends. Bytes 2 to 4 are
                // then 0x33, 0x44 and 0x55 instead of "-lh", so they are neither a record nor
                // erased space.
                for (int i = 0; i < 8; ++i) img[b.built.chain_end + i] = static_cast<uint8_t>(0x11 * (i + 1));
                b.dir.write("bios.bin", img);
            }
            std::vector<std::string> args = {"bios.bin"};
            args.insert(args.end(), c.request.begin(), c.request.end());
            e2e::Output o = b.run(args);
            EXPECT_EQ(o.out, kDashes + (foreign ? c.foreign_end : c.erased_end)) << c.request[0] << foreign;
            EXPECT_EQ(o.code, 0) << c.request[0];
            // The comparison uses img and not b.built.bytes, because the foreign bytes were added
            // after the build and must survive the run as well.
            EXPECT_EQ(b.image(), img) << c.request[0];
        }
    }
}
