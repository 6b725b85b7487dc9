// The earlier edition through its real program: where it differs from the
// current one, and that it does not differ anywhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "image/record.h"
#include "image_builder.h"
#include "module_content.h"

namespace {

const std::string kBanner = "zarig-legacy V1.55 [10/12/05 Release] (earlier edition)\n";

ModuleSpec module(uint16_t id, const std::string& name, const Bytes& data, Packing p = Packing::packed) {
    ModuleSpec m;
    m.type_id = id;
    m.name = name;
    m.data = data;
    m.packing = p;
    return m;
}

Bytes option_rom(uint16_t device, uint32_t seed, bool pci = true) {
    OptionRomSpec s;
    s.blocks = 4;
    s.pci = pci;
    s.device = device;
    s.seed = seed;
    return make_option_rom(s);
}

Bytes build(const ImageSpec& plan, BuiltImage* built = nullptr) {
    BuiltImage b;
    std::string error;
    EXPECT_TRUE(build_image(plan, &b, &error)) << error;
    if (built) *built = b;
    return b.bytes;
}

ImageSpec image_with(const std::vector<ModuleSpec>& modules, uint32_t size = 0x100000) {
    ImageSpec s = basic_image_spec(size);
    s.modules = modules;
    return s;
}

// A module of stored bytes that leaves `room` bytes between the end of the
// chain and the end of the module area.
ImageSpec nearly_full(uint32_t room) {
    ImageSpec plan = image_with({module(0x4008, "font.bin", make_code(0x100, 1), Packing::stored)});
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
    for (bool terminal : {true, false}) {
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
}
