// The earlier edition through its real program: where it differs from the
// current one, and that it does not differ anywhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "content/osb_bitmap.h"
#include "demo_image.h"
#include "e2e_fixtures.h"
#include "e2e_util.h"
#include "image/record.h"
#include "image_builder.h"
#include "module_content.h"
#include "plain_sums.h"

using namespace e2e_fixture;

namespace {

const std::string kBanner = "zarig-legacy V1.55 [10/12/05 Release] (earlier edition)\n";

ImageSpec image_with(const std::vector<ModuleSpec>& modules, uint32_t size = 0x100000) {
    ImageSpec s = basic_image_spec(size);
    s.modules = modules;
    return s;
}

// A module of stored bytes that leaves `room` bytes between the end of the
// chain and the end of the module area.
ImageSpec nearly_full(uint32_t room) {
    ImageSpec plan = image_with({module(0x4008, "font.bin", make_code(0x100, 1))});
    plan.modules[0].packing = Packing::stored;
    BuiltImage probe;
    build(plan, &probe);
    const uint32_t free_now = probe.module_area_end - probe.chain_end;
    plan.modules[0].data = make_code(0x100 + free_now - room, 1);
    return plan;
}

struct Bench {
    e2e::Scratch dir;
    explicit Bench(const Bytes& image) { dir.write("bios.bin", image); }
    e2e::Output run(const char* program, const std::vector<std::string>& args, const std::string& input = "",
                    bool terminal = false) {
        e2e::Invocation inv;
        inv.program = program;
        inv.argv0 = std::strstr(program, "legacy") ? "zarig-legacy" : "zarig";
        inv.args = args;
        inv.input = input;
        inv.cwd = dir.path;
        inv.env["_last"] = "bios";
        inv.terminal = terminal;
        return e2e::run(inv);
    }
    e2e::Output legacy(const std::vector<std::string>& args, const std::string& input = "", bool terminal = false) {
        return run(ZARIG_LEGACY_BIN, args, input, terminal);
    }
    Bytes image() const { return dir.read("bios.bin"); }
};

}  // namespace

// The refusals and the error summary are meant for the person at the
// console: a redirected standard output does not take them, the terminal
// shows them, and without a terminal the error stream does. The blank line
// adding prints after a message stays on standard output.
TEST(LegacyRun, ConsoleWindowMessagesPassRedirection) {
    const Bytes img = build(nearly_full(0x100));
    const std::vector<std::string> args = {"bios.bin", "/vga",  "none.rom", "/isa", "plain.bin",
                                           "/pci",     "p.rom", "/err"};
    const std::string window = "Can't open none.rom file\n"
                               "CAUTION: plain.bin file is not BIOS ROM\n"
                               "bios.bin have not enough space for adding ROM. (Over %h bytes)\n"
                               "!!! Combine VGA have some error.\n"
                               "!!! Combine PCI have some error.\n"
                               "!!! Combine ISA have some error.\n";
    bool skipped_terminal = false;
    for (bool terminal : {true, false}) {
        // Wine gives a program whose standard streams are files no console,
        // terminal or not; a Windows console window is not there to test.
        if (terminal && e2e::windows_programs()) {
            skipped_terminal = true;
            continue;
        }
        Bench b(img);
        b.dir.write("plain.bin", make_code(0x400, 3));
        b.dir.write("p.rom", option_rom(7, 4));
        e2e::Output o = b.legacy(args, "", terminal);
        EXPECT_EQ(o.code, 1);
        // Standard output keeps the packer's lines and the blank lines after the messages.
        EXPECT_EQ(o.out.find("Can't open"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("CAUTION"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("have some error"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("not enough space"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.substr(0, kBanner.size() + 1), kBanner + "\n") << o.out;
        EXPECT_NE(o.out.find("Adding p.rom "), std::string::npos) << o.out;
        EXPECT_EQ(o.out.substr(o.out.size() - 2), "\n\n") << o.out;
        const std::string& shown = terminal ? o.tty : o.err;
        EXPECT_EQ(terminal ? o.err : o.tty, "");
        // The over value depends on the packed size; the rest is exact.
        std::string got = shown;
        const size_t over = got.find("(Over ");
        ASSERT_NE(over, std::string::npos) << got;
        got.replace(over + 6, got.find("h bytes)", over) - over - 6, "%");
        EXPECT_EQ(got, window) << (terminal ? "terminal" : "error stream");
        EXPECT_EQ(b.image(), img);
    }
    if (skipped_terminal) GTEST_SKIP() << "Windows under Wine: no console window for redirected streams";
}

// The walk's own refusals are console-window messages too.
TEST(LegacyRun, WalkRefusalsPassRedirection) {
    std::vector<ModuleSpec> vgas, isas;
    for (uint16_t i = 0; i < 6; ++i) vgas.push_back(module(0x4080 + i, "v.rom", option_rom(0x10 + i, 20 + i)));
    for (uint16_t i = 0; i < 8; ++i) isas.push_back(module(0x40A0 + i, "i.rom", option_rom(0, 40 + i, false)));
    struct Case {
        std::vector<ModuleSpec> modules;
        std::string file;
        Bytes rom;
        std::string window;
    } cases[] = {
        {vgas, "/vga", option_rom(0x30, 60), "WARNING : VGA ROM Max 6 slots.\n!!! Combine VGA have some error.\n"},
        {isas, "/isa", option_rom(0, 61, false), "WARNING : ISA ROM Max 8 slots.\n!!! Combine ISA have some error.\n"},
        {{isas[2]}, "/isa", option_rom(0, 42, false), "CAUTION : This [n.rom] ISA ROM Exist\n!!! Combine ISA have some error.\n"},
    };
    bool skipped_terminal = false;
    for (const Case& c : cases) {
        const Bytes img = build(image_with(c.modules));
        for (bool terminal : {true, false}) {
            // As above: under Wine no console window for redirected streams.
            if (terminal && e2e::windows_programs()) {
                skipped_terminal = true;
                continue;
            }
            Bench b(img);
            b.dir.write("n.rom", c.rom);
            e2e::Output o = b.legacy({"bios.bin", c.file, "n.rom", "/err"}, "", terminal);
            EXPECT_EQ(o.code, 1) << c.window;
            // Standard output keeps the packer's line and the blank line before the summary.
            EXPECT_EQ(o.out.substr(0, kBanner.size() + 13), kBanner + "Adding n.rom ") << o.out;
            EXPECT_EQ(o.out.find('\n', kBanner.size()) + 2, o.out.size()) << o.out;
            EXPECT_EQ(o.out.substr(o.out.size() - 2), "\n\n") << o.out;
            EXPECT_EQ(terminal ? o.tty : o.err, c.window) << (terminal ? "terminal" : "error stream");
            EXPECT_EQ(terminal ? o.err : o.tty, "");
            EXPECT_EQ(b.image(), img);
        }
    }
    if (skipped_terminal) GTEST_SKIP() << "Windows under Wine: no console window for redirected streams";
}

namespace {

uint32_t pointer_in(const Bytes& img, const BuiltImage& b) { return le32(img.data() + b.bs1 + 11); }

// The block at the top of the module area: its data and its descriptor.
Bytes top_block(const Bytes& img, uint32_t area_end, size_t length) {
    return slice(img, area_end - 32 - length, length + 32);
}

Bytes block_bytes(const Bytes& data) {
    Bytes b = data;
    const size_t d = b.size();
    b.resize(d + 32, 0);
    std::memcpy(b.data() + d, "*ALIN16*", 8);
    put32(b.data() + d + 8, static_cast<uint32_t>(d));
    std::memcpy(b.data() + d + 16, "NCPUCODE.BIN", 12);
    return b;
}

}  // namespace

TEST(LegacyRun, NonCompressedCpuCodeHoldsOnlyTheLastPayloadAtTheAreaTop) {
    const Bytes old = make_code(0x900, 1), first = make_code(0x600, 2), second = make_code(0x280, 3);
    ImageSpec plan = image_with({module(0x4008, "font.bin", make_code(0x300, 4))});
    plan.ncpu.present = true;
    plan.ncpu.data = old;
    BuiltImage built;
    Bench b(build(plan, &built));
    b.dir.write("a.exe", executable(first));
    b.dir.write("b.exe", executable(second));
    e2e::Output o = b.legacy({"bios.bin", "/NC_CPUCODE", "a.exe", "/NC_CPUCODE", "b.exe"});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.out, kBanner + "Combine NCPUCODE.BIN file to bios.bin...\n"
                               "Combine NCPUCODE.BIN file to bios.bin...\n");
    const Bytes img = b.image();
    EXPECT_EQ(b.dir.read("NCPUCODE.BIN"), second);
    EXPECT_EQ(top_block(img, built.module_area_end, second.size()), block_bytes(second));
    // The pointer names the block placed last.
    EXPECT_EQ(pointer_in(img, built),
              static_cast<uint32_t>(built.module_area_end - 32 - second.size() - built.bytes.size()));
    // The chain is where it was.
    EXPECT_EQ(slice(img, built.chain_start, built.chain_end - built.chain_start),
              slice(built.bytes, built.chain_start, built.chain_end - built.chain_start));
}

// The earlier edition reads the extension pointer only for a run that starts
// with /d or a release, and writes back what it read unless /NC_CPUCODE placed a block.
TEST(LegacyRun, ExtensionPointerIsRewrittenOnlyForAPlacedBlock) {
    const Bytes vga = option_rom(1, 5), payload = make_code(0x300, 6);
    struct Case {
        const char* name;
        bool block;
        std::vector<std::string> args;
        bool moved;  // the pointer names the new block afterwards
    } cases[] = {
        {"adding", true, {"bios.bin", "/vga", "v.rom"}, false},
        {"release first", true, {"bios.bin", "/fnt1", "release", "/vga", "v.rom"}, false},
        {"release first, no block", false, {"bios.bin", "/fnt1", "release", "/vga", "v.rom"}, false},
        {"CPU code block", true, {"bios.bin", "/vga", "v.rom", "/NC_CPUCODE", "n.exe"}, true},
        {"CPU code block refused", false, {"bios.bin", "/NC_CPUCODE", "empty.exe", "/vga", "v.rom"}, false},
    };
    for (const Case& c : cases) {
        ImageSpec plan = image_with({module(0x4009, "font.bin", make_code(0x300, 7))});
        plan.ncpu.present = c.block;
        plan.ncpu.data = make_code(0x400, 8);
        // A pointer that names neither the block nor anything else the run knows.
        plan.bs1.pointer = 0xFFFC1230u;
        BuiltImage built;
        Bench b(build(plan, &built));
        b.dir.write("v.rom", vga);
        b.dir.write("n.exe", executable(payload));
        b.dir.write("empty.exe", Bytes{'M', 'Z', 0, 0, 0, 0, 0, 0, 2, 0});
        e2e::Output o = b.legacy(c.args);
        EXPECT_EQ(o.code, 0) << c.name << o.out;
        const Bytes img = b.image();
        EXPECT_NE(img, built.bytes) << c.name;
        const uint32_t want = c.moved ? built.module_area_end - 32 - static_cast<uint32_t>(payload.size()) -
                                            static_cast<uint32_t>(built.bytes.size())
                                      : 0xFFFC1230u;
        EXPECT_EQ(pointer_in(img, built), want) << c.name;
    }
}

TEST(LegacyRun, NonCompressedCpuCodeWithoutPayloadAddsNothing) {
    BuiltImage built;
    const Bytes img = build(image_with({module(0x4009, "font.bin", make_code(0x300, 7))}), &built);
    for (const Bytes& file : {Bytes{'M', 'Z', 0, 0, 0, 0, 0, 0, 2, 0}, make_code(0x200, 9)}) {
        Bench b(img);
        b.dir.write("n.exe", file);
        e2e::Output o = b.legacy({"bios.bin", "/NC_CPUCODE", "n.exe"});
        EXPECT_EQ(o.out, kBanner + "n.exe holds no CPU code; nothing is added.\n");
        EXPECT_FALSE(b.dir.exists("NCPUCODE.BIN"));
        EXPECT_EQ(b.image(), img);
    }
}

// No block erase: a release of the CPU code block only looks for a chain module.
TEST(LegacyRun, NonCompressedCpuCodeReleaseErasesNothing) {
    ImageSpec plan = image_with({module(0x4009, "font.bin", make_code(0x300, 7))});
    plan.ncpu.present = true;
    plan.ncpu.data = make_code(0x400, 8);
    BuiltImage built;
    Bench b(build(plan, &built));
    e2e::Output o = b.legacy({"bios.bin", "/NC_CPUCODE", "release"});
    EXPECT_EQ(o.out, kBanner + "Can't found [NC_CPUCODE] ROM...\n");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(b.image(), built.bytes);
}

namespace {

// The records of the image's chain as (type ID, stored name) pairs.
std::vector<std::pair<uint16_t, std::string>> chain_of(const Bytes& img, uint32_t chain_start) {
    std::vector<std::pair<uint16_t, std::string>> out;
    for (uint64_t pos = chain_start; pos + 64 <= img.size();) {
        const RecordHeader h = read_record_header(img, pos);
        if (is_end_of_chain(h) || std::memcmp(h.raw + kRecMethod, "-lh", 3) != 0) break;
        std::string name;
        record_name(h, &name);
        out.emplace_back(h.type_id, name);
        pos += record_length(h);
    }
    return out;
}

}  // namespace

TEST(LegacyRun, SwitchesOfTheCurrentEditionEndTheLoopQuietly) {
    BuiltImage built;
    const Bytes img = build(image_with({module(0x4008, "font.bin", make_code(0x300, 1))}), &built);
    Bench b(img);
    b.dir.write("v.rom", option_rom(1, 2));
    b.dir.write("t.bin", make_code(0x100, 3));
    e2e::Output o = b.legacy({"bios.bin", "/vga", "v.rom", "/TSEG0", "t.bin"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out.find("t.bin"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "");
    using Chain = std::vector<std::pair<uint16_t, std::string>>;
    EXPECT_EQ(chain_of(b.image(), built.chain_start), (Chain{{0x4008, "font.bin"}, {0x4080, "v.rom"}}));

    // The group table's last row.
    e2e::Output g = b.legacy({"bios.bin", "/group81", "t.bin"});
    EXPECT_EQ(g.code, 0) << g.out;
    EXPECT_EQ(chain_of(b.image(), built.chain_start),
              (Chain{{0x4008, "font.bin"}, {0x4080, "v.rom"}, {0x40B6, "t.bin"}}));
}

TEST(LegacyRun, FailureSetUnderErrNamesEachFailedSwitchOnce) {
    const Bytes img = build(nearly_full(0x200));
    Bench b(img);
    b.dir.write("v.rom", option_rom(1, 2));
    b.dir.write("i.rom", option_rom(0, 3, false));
    e2e::Output o = b.legacy({"bios.bin", "/vga", "v.rom", "/isa", "i.rom", "/vga", "v.rom", "/err"});
    EXPECT_EQ(o.code, 1);
    // Three refusals, then the summary in switch-number order.
    const std::string over = "bios.bin have not enough space for adding ROM. (Over ";
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        at = o.err.find(over, at);
        ASSERT_NE(at, std::string::npos) << o.err;
        at += over.size();
    }
    EXPECT_EQ(o.err.substr(o.err.find('\n', at) + 1),
              "!!! Combine VGA have some error.\n!!! Combine ISA have some error.\n");
    // The summary follows a blank line; nothing is finished.
    EXPECT_EQ(o.out.substr(o.out.size() - 3), "\n\n\n") << o.out;
    EXPECT_EQ(b.image(), img);
}

// The earlier edition asks for the extract file name whatever the command line holds.
TEST(LegacyRun, ExtractAlwaysAsks) {
    const Bytes vga = option_rom(1, 2);
    BuiltImage built;
    Bench b(build(image_with({module(0x4080, "vga.rom", vga)}), &built));
    e2e::Output o = b.legacy({"bios.bin", "/vga", "extract", "named.rom"}, "typed.rom\n");
    EXPECT_EQ(o.out, kBanner + "VGA ROM - - - [1] : vga.rom\nEnter an extract file Name :(vga.rom) "
                               "[VGA-1] ROM is extracted to typed.rom\n");
    EXPECT_EQ(b.dir.read("typed.rom"), vga);
    EXPECT_FALSE(b.dir.exists("named.rom"));
    // An empty answer takes the stored name.
    o = b.legacy({"bios.bin", "/vga", "extract"}, "\n");
    EXPECT_EQ(b.dir.read("vga.rom"), vga);
    EXPECT_EQ(b.image(), built.bytes);
}

// Only /logo and /epa come back as BMP files, and never by unwrapping "24BM":
// the earlier edition has no such pictures.
TEST(LegacyRun, ExtractedPictures) {
    const Bytes logo = make_logo16(64, 32, 1);
    Bytes logo_bmp;
    ASSERT_TRUE(convert_back_to_bmp(logo, logo_bmp));
    Bytes wrapped24(kWrapped24Mark, kWrapped24Mark + 4);
    const Bytes picture = make_code(300, 8);
    wrapped24.insert(wrapped24.end(), picture.begin(), picture.end());
    struct Case {
        const char* sw;
        uint16_t id;
        const Bytes* stored;
        const Bytes* extracted;
        bool refused;  // the back-conversion says it keeps the file as extracted
    } cases[] = {
        {"/logo", 0x4000, &logo, &logo_bmp, false},
        {"/epa", 0x4002, &logo, &logo_bmp, false},
        {"/OSB_LOGO", 0x4046, &logo, &logo, false},
        {"/logo", 0x4000, &wrapped24, &wrapped24, true},
    };
    for (const Case& c : cases) {
        Bench b(build(image_with({module(c.id, "pic.bin", *c.stored)})));
        e2e::Output o = b.legacy({"bios.bin", c.sw, "extract"}, "out.bin\n");
        EXPECT_EQ(b.dir.read("out.bin"), *c.extracted) << c.sw << o.out;
        EXPECT_EQ(o.out.find("out.bin is not a converted bitmap") != std::string::npos, c.refused) << c.sw << o.out;
    }
}

TEST(LegacyRun, SystemBiosStoredUncompressedIsFound) {
    ImageSpec plan = image_with({module(0x4008, "font.bin", make_code(0x300, 1))});
    plan.system_bios.packing = Packing::stored;
    plan.system_bios_pos = 0x20000;
    Bench b(build(plan));
    e2e::Output o = b.legacy({"bios.bin", "/d"});
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.out.find("  0. System BIOS       08000h(32.00K)"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  1. FNT0 ROM        "), std::string::npos) << o.out;
    e2e::Output current = b.run(ZARIG_BIN, {"bios.bin", "/d"});
    EXPECT_NE(current.out.find("no \"-lh5-\" found"), std::string::npos) << current.out;
}

// No ACPI SDT slots: a module of such a type ID is replaced by ID alone.
TEST(LegacyRun, AcpiSdtTypesAreNoSlotFamily) {
    const Bytes old_table = make_acpi_table("SSDT", "OEMID ", "TABLE001", 0x80, 1);
    const Bytes new_table = make_acpi_table("SSDT", "OEMID ", "TABLE002", 0x90, 2);
    BuiltImage built;
    const Bytes img = build(image_with({module(0x40C0, "old.aml", old_table)}), &built);
    using Chain = std::vector<std::pair<uint16_t, std::string>>;
    struct Case {
        const char* program;
        Chain chain;
    } cases[] = {
        {ZARIG_LEGACY_BIN, {{0x40C0, "new.aml"}}},
        {ZARIG_BIN, {{0x40C0, "old.aml"}, {0x40C1, "new.aml"}}},
    };
    for (const Case& c : cases) {
        Bench b(img);
        b.dir.write("new.aml", new_table);
        e2e::Output o = b.run(c.program, {"bios.bin", "/other", "40C0:0", "new.aml"});
        EXPECT_EQ(o.code, 0) << o.out;
        EXPECT_EQ(chain_of(b.image(), built.chain_start), c.chain) << c.program;
    }
}

// Replacing a module compacts the chain; the freed end is erased up to the
// CPU code block at the area's top, never over it, with or without a pointer.
TEST(LegacyRun, ReplacingKeepsTheCpuCodeBlock) {
    for (bool pointer : {true, false}) {
        ImageSpec plan =
            image_with({module(0x4008, "font.bin", make_code(0x300, 1)), module(0x4009, "f1.bin", make_code(0x200, 2))});
        plan.ncpu.present = true;
        plan.ncpu.data = make_code(0x400, 3);
        if (!pointer) plan.bs1.pointer = 0xFFFFFFFFu;
        BuiltImage built;
        Bench b(build(plan, &built));
        b.dir.write("f.bin", make_code(0x100, 4));
        e2e::Output o = b.legacy({"bios.bin", "/fnt0", "f.bin"});
        EXPECT_EQ(o.code, 0) << o.out;
        const Bytes img = b.image();
        EXPECT_EQ(slice(img, built.ncpu_start, built.ncpu_size + 32),
                  slice(built.bytes, built.ncpu_start, built.ncpu_size + 32))
            << pointer;
        using Chain = std::vector<std::pair<uint16_t, std::string>>;
        EXPECT_EQ(chain_of(img, built.chain_start), (Chain{{0x4009, "f1.bin"}, {0x4008, "f.bin"}}));
    }
}

// A pointer that names no block (no descriptor at the area's top) still
// limits releases and replacements to below where it points.
TEST(LegacyRun, PointerWithoutDescriptorLimitsRemovals) {
    using Chain = std::vector<std::pair<uint16_t, std::string>>;
    struct Case {
        std::vector<std::string> args;
        std::string out;
        Chain chain;
    } cases[] = {
        {{"bios.bin", "/fnt0", "release"}, "[FNT0] ROM is release\n", {{0x4009, "f1.bin"}}},
        {{"bios.bin", "/vga", "release", "/fnt0", "f.bin"},
         "Can't found [VGA] ROM...\nAdding f.bin  100.0%\n",
         {{0x4009, "f1.bin"}, {0x4008, "f.bin"}}},
    };
    for (const Case& c : cases) {
        ImageSpec plan =
            image_with({module(0x4008, "font.bin", make_code(0x300, 1)), module(0x4009, "f1.bin", make_code(0x200, 2))});
        BuiltImage probe;
        build(plan, &probe);
        const uint32_t block = probe.module_area_end - 0x1000;
        plan.bs1.pointer = block + static_cast<uint32_t>(0x100000000ull - probe.bytes.size());
        BuiltImage built;
        Bench b(build(plan, &built));
        b.dir.write("f.bin", make_code(0x100, 4));
        e2e::Output o = b.legacy(c.args);
        EXPECT_EQ(o.out, kBanner + c.out) << c.args[1];
        EXPECT_EQ(o.code, 0);
        const Bytes img = b.image();
        EXPECT_EQ(chain_of(img, built.chain_start), c.chain) << c.args[1];
        EXPECT_EQ(pointer_in(img, built), pointer_in(built.bytes, built));
    }
}

// The memory-init module of the earlier edition: rebased in the memory layout
// without a checksum byte; its entry address goes into every
// "MEMINITENTRYPOINT" tag of the last 0x12000 bytes and nowhere else.
namespace {

constexpr uint32_t kS = 0x80000;
constexpr uint32_t kBootext = kS - 0x12000;  // the builder's bootext start
const std::vector<uint32_t> kRefs = {0x10, 0x44, 0x100};

ImageSpec minit_image(bool with_tags) {
    ImageSpec s = basic_image_spec(kS);
    s.modules = {module(0x4008, "font0.bin", make_font(1))};
    s.tags = {boot_tag(BootTag::ht_init, kBootext + 0x240), boot_tag(BootTag::bootext_entry, kBootext + 0x280),
              boot_tag(BootTag::gdt, kBootext + 0x400)};
    if (with_tags) {
        s.tags.push_back(boot_tag(BootTag::mem_init, kBootext + 0x200, 0, 0x0C00));  // inside the bootext
        s.tags.push_back(boot_tag(BootTag::mem_init, kS - 0x10000 + 0x300, 0, 0xE000));  // above it
    }
    return s;
}

// Every byte from the end of the module area on, less the check values the
// finishing steps keep.
void expect_boot_block(const Bytes& img, const Bytes& want, const BuiltImage& b, const std::string& what) {
    std::vector<uint64_t> kept = {b.sum_block + 0xFFEu, b.sum_block + 0xFFFu, kS - 0x1FACu, kS - 0x1FABu,
                                  b.bootext_checksum};
    for (uint64_t i = b.module_area_end; i < kS; ++i) {
        if (std::find(kept.begin(), kept.end(), i) != kept.end()) continue;
        ASSERT_EQ(img[i], want[i]) << what << " at " << std::hex << i;
    }
}

}  // namespace

TEST(LegacyRun, MemoryInitModule) {
    const Bytes user = make_pe32(0x00400000, make_code(0x300, 5), kRefs);
    for (bool tags : {true, false}) {
        BuiltImage built;
        Bench b(build(minit_image(tags), &built));
        b.dir.write("in.efi", user);
        e2e::Output o = b.legacy({"bios.bin", "/MINIT", "in.efi"});
        EXPECT_EQ(o.out, kBanner + "Adding in.efi  100.0%\n") << tags;
        EXPECT_EQ(o.code, 0);
        const Bytes img = b.image();
        const RecordHeader h = read_record_header(img, built.chain_end);
        ASSERT_EQ(h.type_id, 0x4069);
        const uint32_t data = built.chain_end + h.header_size + 2 + h.raw[h.header_size];
        EXPECT_EQ(data % 16, 0u);
        // The 0x00 byte adding puts behind the file stays: no checksum byte.
        ASSERT_EQ(h.original_size, user.size() + 1);
        EXPECT_EQ(img[data + user.size()], 0);
        const uint32_t load = data - kS;
        EXPECT_EQ(le32(&img[data + le32(&user[0x3C]) + 52]), load);
        for (uint32_t r : kRefs)
            EXPECT_EQ(le32(&img[data + kPe32CodeRva + r]) - load, le32(&user[kPe32CodeRva + r]) - 0x00400000u);

        Bytes want = built.bytes;
        if (tags) {
            put32(&want[kBootext + 0x200 + 17], load + kPe32CodeRva);
            put32(&want[kS - 0x10000 + 0x300 + 17], load + kPe32CodeRva);
        }
        expect_boot_block(img, want, built, tags ? "tags" : "no tags");
        // The bootext checksum byte follows the tag inside the bootext, and only that.
        EXPECT_EQ(img[built.bootext_checksum], plain_byte_sum(img, built.bootext_start, built.bootext_checksum));
        if (!tags) {
            EXPECT_EQ(img[built.bootext_checksum], built.bytes[built.bootext_checksum]);
        }
        EXPECT_EQ(plain_word_sum(img), 0u);
        EXPECT_EQ(img[built.bs1 + 6] & 0x80, 0);  // no checksum flag either
    }
}

// Without "*BBSS*" where the earlier edition looks for it, the module is
// added and the boot block is left as it was, with a word of why.
TEST(LegacyRun, MemoryInitModuleWithoutBootextValues) {
    ImageSpec plan = minit_image(true);
    plan.boot.signature_offset = 0x2040;  // window A, below the 8192 positions searched
    BuiltImage built;
    Bench b(build(plan, &built));
    b.dir.write("in.efi", make_pe32(0x00400000, make_code(0x300, 5), kRefs));
    e2e::Output o = b.legacy({"bios.bin", "/MINIT", "in.efi"});
    EXPECT_EQ(o.out, kBanner + "Adding in.efi  100.0%\n"
                               "bios.bin: no *BBSS* for the memory-init entry; boot block left as it was.\n");
    EXPECT_EQ(o.code, 0);
    const Bytes img = b.image();
    EXPECT_EQ(read_record_header(img, built.chain_end).type_id, 0x4069);
    expect_boot_block(img, built.bytes, built, "no signature");
    EXPECT_EQ(img[built.bootext_checksum], built.bytes[built.bootext_checksum]);
}

// A memory-init module that a release moves down is rebased for its new place
// and the tags follow it; left as it was it would run at an address it no
// longer lies at.
TEST(LegacyRun, MemoryInitModuleMovedByAReleaseIsRebased) {
    ImageSpec plan = minit_image(true);
    ModuleSpec minit;
    minit.type_id = 0x4069;
    minit.name = "meminit.efi";
    minit.pe32 = Pe32Spec{make_code(0x280, 11), kRefs};
    plan.modules.push_back(minit);
    BuiltImage built;
    Bench b(build(plan, &built));
    e2e::Output o = b.legacy({"bios.bin", "/fnt0", "release"});
    EXPECT_EQ(o.code, 0) << o.out;
    const Bytes img = b.image();
    const RecordHeader h = read_record_header(img, built.chain_start);
    ASSERT_EQ(h.type_id, 0x4069);
    const uint32_t data = built.chain_start + h.header_size + 2 + h.raw[h.header_size];
    const uint32_t load = data - kS;
    EXPECT_EQ(data % 16, 0u);
    EXPECT_EQ(le32(&img[data + le32(&img[data + 0x3C]) + 52]), load);
    EXPECT_EQ(le32(&img[kBootext + 0x200 + 17]), load + kPe32CodeRva);
    EXPECT_EQ(le32(&img[kS - 0x10000 + 0x300 + 17]), load + kPe32CodeRva);
    EXPECT_EQ(img[built.bootext_checksum], plain_byte_sum(img, built.bootext_start, built.bootext_checksum));
    // Its size stays: no checksum byte is added on the way.
    const RecordHeader before = read_record_header(built.bytes, built.module_pos[1]);
    EXPECT_EQ(h.original_size, before.original_size);
}

// The earlier edition knows no top module, but it never writes over one: what a
// new record or CPU code block would cover must be erased flash, else the add
// is refused as not fitting, counted to the first byte that is not erased.
TEST(LegacyRun, AddingNeverWritesOverBytesAboveTheChain) {
    uint32_t seed = 7;
    Bytes noise(696 * 1024);  // incompressible: stored, reaching from the chain into the top module
    for (uint8_t& x : noise) x = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
    Bytes exe(32, 0);  // an executable header of two paragraphs, then its payload
    exe[0] = 'M';
    exe[1] = 'Z';
    exe[8] = 2;
    exe.insert(exe.end(), noise.begin(), noise.begin() + 0xF000);
    struct Case {
        std::vector<std::string> args;
        const char* message;
        const char* summary;
    };
    const Case cases[] = {
        {{"bios.bin", "/oem0", "noise.bin", "/err"}, "bios.bin have not enough space for adding ROM. (Over 2566h bytes)\n",
         "!!! Combine OEM0 have some error.\n"},
        // The block grows down from the area's top past its old place into the top module's trailer.
        {{"bios.bin", "/NC_CPUCODE", "cpu.exe", "/err"},
         "bios.bin have not enough space for adding ROM. (Over 1040h bytes)\n", "!!! Combine NC_CPUCODE have some error.\n"},
    };
    const Bytes demo = build(demo_image_spec());
    for (const Case& c : cases) {
        Bench b(demo);
        b.dir.write("noise.bin", noise);
        b.dir.write("cpu.exe", exe);
        e2e::Output o = b.legacy(c.args);
        EXPECT_EQ(o.code, 1) << c.args[1] << "\n" << o.out;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.args[1] << "\n" << o.err;
        EXPECT_NE(o.err.find(c.summary), std::string::npos) << c.args[1] << "\n" << o.err;
        EXPECT_TRUE(b.image() == demo) << c.args[1];
        e2e::Output d = b.run(ZARIG_BIN, {"bios.bin", "/d"});
        EXPECT_NE(d.out.find("(SP) TOPHOLE"), std::string::npos) << c.args[1];
        EXPECT_EQ(b.run(ZARIG_BIN, {"--verify", "bios.bin"}).code, 0) << c.args[1];
    }
    // The current edition refuses the record through its top-module rule, as before.
    Bench b(demo);
    b.dir.write("noise.bin", noise);
    e2e::Output o = b.run(ZARIG_BIN, {"bios.bin", "/oem0", "noise.bin", "/err"});
    EXPECT_EQ(o.code, 28);
    EXPECT_NE(o.out.find("bios.bin have not enough space for adding ROM. (Over 2566h bytes)"), std::string::npos);
    EXPECT_TRUE(b.image() == demo);
}

// Relocatable records of kinds the earlier edition does not know (made by the
// current edition) move down unchanged when a release closes the gap in front
// of them; only the memory-init module is rebased, and the entry tags point at
// it alone. Re-placing the others would point the boot block's memory-init
// entry at foreign code.
TEST(LegacyRun, ReleaseRebasesOnlyTheMemoryInitModule) {
    struct Case {
        const char* what;
        std::vector<uint16_t> behind;  // the relocatable records behind the released font
    };
    const Case cases[] = {
        {"main-block PE32", {0x407B}},
        {"arena type", {0x3010}},
        {"foreign kinds around the memory-init module", {0x407B, 0x4069, 0x3010}},
    };
    for (const Case& c : cases) {
        ImageSpec plan = minit_image(true);
        for (size_t i = 0; i < c.behind.size(); ++i) {
            ModuleSpec m;
            m.type_id = c.behind[i];
            m.name = "pe" + std::to_string(i) + ".efi";
            m.pe32 = Pe32Spec{make_code(0x280 + 0x40 * static_cast<uint32_t>(i), 11 + static_cast<int>(i)), kRefs};
            plan.modules.push_back(m);
        }
        BuiltImage built;
        Bench b(build(plan, &built));
        e2e::Output o = b.legacy({"bios.bin", "/fnt0", "release", "/err"});
        EXPECT_EQ(o.code, 0) << c.what << "\n" << o.out;
        const Bytes img = b.image();
        const uint32_t gap = built.module_length[0];
        uint32_t at = built.chain_start;
        bool minit_seen = false;
        for (size_t i = 0; i < c.behind.size(); ++i) {
            const uint32_t old = built.module_pos[i + 1], len = built.module_length[i + 1];
            const RecordHeader h = read_record_header(img, at);
            ASSERT_EQ(h.type_id, c.behind[i]) << c.what;
            if (c.behind[i] != 0x4069) {
                // Moved as it lay: the same bytes, wherever the rebased module before it ended.
                ASSERT_LE(at + len, img.size());
                EXPECT_TRUE(std::equal(img.begin() + at, img.begin() + at + len, built.bytes.begin() + old))
                    << c.what << ": record " << i << " changed";
                at += len;
                continue;
            }
            minit_seen = true;
            EXPECT_EQ(at, old - gap) << c.what;
            const uint32_t data = at + h.header_size + 2 + h.raw[h.header_size];
            const uint32_t load = data - kS;
            EXPECT_EQ(le32(&img[data + le32(&img[data + 0x3C]) + 52]), load) << c.what;
            EXPECT_EQ(le32(&img[kBootext + 0x200 + 17]), load + kPe32CodeRva) << c.what;
            EXPECT_EQ(le32(&img[kS - 0x10000 + 0x300 + 17]), load + kPe32CodeRva) << c.what;
            at += static_cast<uint32_t>(record_length(h));
        }
        if (!minit_seen) {
            // No memory-init module moved: the tags and the bootext checksum byte stay.
            EXPECT_EQ(le32(&img[kBootext + 0x200 + 17]), le32(&built.bytes[kBootext + 0x200 + 17])) << c.what;
            EXPECT_EQ(le32(&img[kS - 0x10000 + 0x300 + 17]), le32(&built.bytes[kS - 0x10000 + 0x300 + 17]))
                << c.what;
            EXPECT_EQ(img[built.bootext_checksum], built.bytes[built.bootext_checksum]) << c.what;
        }
        EXPECT_EQ(img[built.bootext_checksum], plain_byte_sum(img, built.bootext_start, built.bootext_checksum))
            << c.what;
        EXPECT_EQ(plain_word_sum(img), 0u) << c.what;
        e2e::Output v = b.legacy({"--verify", "bios.bin"});
        EXPECT_EQ(v.code, 0) << c.what << "\n" << v.out;
    }
}

// The boot-block VGA ROM and the chipset memory module: placed as in the
// current edition, their refusals shown on the console window and counted
// as failures under /err; the PMU ROM switch does not exist.
TEST(LegacyRun, BootBlockVgaAndMemoryModule) {
    ImageSpec plan = image_with({module(0x4008, "font.bin", make_code(0x300, 1))});
    plan.boot.split = true;
    plan.memory_module.present = true;
    plan.memory_module.marker_pos = 0x100000 - 0xC000;
    plan.memory_module.start = 0x4100;
    plan.memory_module.end = 0x5100;
    plan.memory_module.module = make_memory_module(0xC00, " OLD", "V0.01", "01/01/07");
    plan.btbk_vga.present = true;
    plan.btbk_vga.marker_pos = 0x100000 - 0x2000 - 0x1000 - 16;  // a 4 KiB area
    plan.btbk_vga.rom = option_rom(9, 9);
    ImageSpec no_chipset = plan;
    no_chipset.memory_module.present = false;
    const Bytes img = build(plan), plain = build(no_chipset);
    OptionRomSpec r;
    r.blocks = 16;
    const Bytes big_vga = make_option_rom(r);
    const Bytes mm = make_memory_module(0x800, " MEMINIT", "V1.02", "08/27/08");
    struct Case {
        const Bytes* image;
        std::vector<std::string> args;
        std::string window;  // empty: the run succeeds and matches the current edition's
    } cases[] = {
        {&img, {"bios.bin", "/NVMM", "mm.bin", "/err"}, ""},
        {&img, {"bios.bin", "/btvga", "v.rom", "/err"}, ""},
        {&img, {"bios.bin", "/btvga", "big.rom", "/err"},
         "bios.bin have not enough space for adding ROM.\n!!! Combine  have some error.\n"},
        {&img, {"bios.bin", "/btvga", "data.bin", "/err"}, "The ROM Not VGA BIOS\n!!! Combine  have some error.\n"},
        {&plain, {"bios.bin", "/NVMM", "mm.bin", "/err"},
         "bios.bin isn't nVidia chipset BIOS ROM.\n!!! Combine NVMM have some error.\n"},
        {&img, {"bios.bin", "/NVMM", "big.bin", "/err"},
         "bios.bin have not enough space for adding ROM.\n!!! Combine NVMM have some error.\n"},
    };
    for (const Case& c : cases) {
        Bench earlier(*c.image), current(*c.image);
        for (Bench* b : {&earlier, &current}) {
            b->dir.write("mm.bin", mm);
            b->dir.write("big.bin", make_memory_module(0x1001, " BIG", "V9.99", "01/01/09"));
            b->dir.write("data.bin", make_code(0x400, 2));
            b->dir.write("v.rom", option_rom(1, 3));
            b->dir.write("big.rom", big_vga);
        }
        e2e::Output o = earlier.legacy(c.args);
        e2e::Output now = current.run(ZARIG_BIN, c.args);
        const std::string& what = c.args[1];
        if (c.window.empty()) {
            EXPECT_EQ(o.code, 0) << what << o.out;
            EXPECT_EQ(o.out.substr(o.out.find('\n') + 1), now.out.substr(now.out.find('\n') + 1)) << what;
            EXPECT_EQ(earlier.image(), current.image()) << what;
            EXPECT_NE(earlier.image(), *c.image) << what;
            continue;
        }
        EXPECT_EQ(o.err, c.window) << what;
        // The blank line after the refusal and the one before the summary stay on standard output.
        EXPECT_EQ(o.out, kBanner + "\n\n") << what;
        EXPECT_EQ(o.code, 1) << what;
        EXPECT_EQ(earlier.image(), *c.image) << what;
    }
    // No PMU ROM switch: it ends the loop, or as the first switch makes no command.
    Bench b(img);
    b.dir.write("v.rom", option_rom(1, 2));
    b.dir.write("p.bin", make_code(0x100, 3));
    e2e::Output o = b.legacy({"bios.bin", "/vga", "v.rom", "/NVPMU", "p.bin"});
    EXPECT_EQ(o.out, kBanner + "Adding v.rom  100.0%\n");
    o = b.legacy({"bios.bin", "/NVPMU", "p.bin"});
    EXPECT_EQ(o.out.substr(0, kBanner.size() + 8), kBanner + "Syntax:\n");
}
