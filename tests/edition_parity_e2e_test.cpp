// Wherever the earlier edition is not meant to differ, both programs run the
// same command on the same files and must leave the same bytes and say the
// same things (after their first line, the banner or the dashes line).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "content_fixtures.h"
#include "e2e_fixtures.h"
#include "e2e_util.h"
#include "image_builder.h"
#include "module_content.h"

using namespace e2e_fixture;

namespace {

using content_test::make_bmp;
using content_test::spread_table;

Bytes base_image() {
    ImageSpec s = basic_image_spec(0x100000);
    s.modules = {
        module(0x4080, "vga.rom", option_rom(1, 1)),
        module(0x4008, "font.bin", make_font(2)),
        module(0x4001, "cpu.bin", make_microcode_entry(0xF29, 0x17, 0x04, 0x08272008)),
        module(0x4000, "logo.bin", make_logo16(64, 32, 3)),
        module(0x40A1, "isa.rom", option_rom(0, 4, false), 0xE000),
        module(0x4086, "pci.rom", option_rom(9, 5)),
        module(0x4009, "font1.bin", make_font(6)),
    };
    return build(s);
}

std::map<std::string, Bytes> inputs() {
    std::map<std::string, Bytes> f;
    f["v.rom"] = option_rom(2, 11);
    f["same.rom"] = option_rom(1, 1);
    f["p.rom"] = option_rom(3, 12);
    f["i.rom"] = option_rom(0, 13, false);
    f["f.bin"] = make_code(0x700, 14);
    f["l.bmp"] = make_bmp(4, 40, 12, spread_table(16), [](int x, int y) { return (x / 4 + y) % 10; });
    f["e.bmp"] =
        make_bmp(8, 64, 32, spread_table(256), [](int x, int y) { return static_cast<uint8_t>((x + 3 * y) % 200 + 20); });
    f["m.txt"] = Bytes{'T', 'i', 't', 'l', 'e', '\r', '\n', 'l', 'i', 'n', 'e', ' ', 'o', 'n', 'e', '\r', '\n'};
    f["j.jpg"] = make_code(0x500, 15);
    f["n.bin"] = make_code(0x333, 16);
    f["c.bin"] = make_microcode_entry(0x6F6, 0xD1, 0x01, 0x11032006);
    f["x.exe"] = executable(make_code(0x280, 17));
    std::string error;
    Bytes rec;
    EXPECT_TRUE(make_record(module(0x4012, "oem.bin", make_code(0x300, 18)), &rec, &error)) << error;
    f["x.rec"] = rec;
    return f;
}

struct Result {
    e2e::Output out;
    std::map<std::string, Bytes> files;  // the directory afterwards, image and working files
};

Result run_in_fresh_dir(const char* program, const std::vector<std::string>& args, const std::string& input) {
    e2e::Scratch dir;
    dir.write("bios.bin", base_image());
    for (const auto& [name, data] : inputs()) dir.write(name, data);
    e2e::Invocation inv;
    inv.program = program;
    inv.argv0 = "zarig";
    inv.args = args;
    inv.input = input;
    inv.cwd = dir.path;
    inv.env["_last"] = "bios";
    Result r;
    r.out = e2e::run(inv);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = entry.path().filename().string();
        r.files[name] = dir.read(name);
    }
    return r;
}

std::string after_first_line(const std::string& s) {
    const size_t eol = s.find('\n');
    return eol == std::string::npos ? "" : s.substr(eol + 1);
}

}  // namespace

TEST(EditionParity, SameCommandsSameResults) {
    struct Case {
        std::vector<std::string> args;
        std::string input = "";
    } cases[] = {
        {{"bios.bin", "/vga", "v.rom"}},
        {{"bios.bin", "/vga", "same.rom"}},  // replaces the ROM of the same identity
        {{"bios.bin", "/pci", "p.rom"}},
        {{"bios.bin", "/ncr", "p.rom"}},
        {{"bios.bin", "/isa", "i.rom", "D000"}},
        {{"bios.bin", "/isa", "i.rom"}},
        {{"bios.bin", "/fnt0", "f.bin"}},
        {{"bios.bin", "/logo", "l.bmp"}},
        {{"bios.bin", "/logo", "l.bmp", "noreserve"}},
        {{"bios.bin", "/epa", "e.bmp"}},
        {{"bios.bin", "/logo3", "e.bmp"}},
        {{"bios.bin", "/OSB_LOGO", "l.bmp"}},
        {{"bios.bin", "/OSB_BMP", "e.bmp", "120", "80"}},
        {{"bios.bin", "/mib", "m.txt"}},
        {{"bios.bin", "/JPEG", "j.jpg"}},
        {{"bios.bin", "/NoCompress", "n.bin"}},
        {{"bios.bin", "/cpucode", "c.bin"}},
        {{"bios.bin", "/CALS", "f.bin"}},
        {{"bios.bin", "/group5", "f.bin"}},
        {{"bios.bin", "/other", "4068:0", "f.bin"}},
        {{"bios.bin", "/oem0", "x.exe"}},
        {{"bios.bin", "/logo1", "x.exe"}},
        {{"bios.bin", "/fnt3", "x.rec"}},
        {{"bios.bin", "/fnt1", "release"}},
        {{"bios.bin", "/vga", "release"}},
        {{"bios.bin", "/isa", "release"}},
        {{"bios.bin", "/fnt5", "release"}},  // not there
        {{"bios.bin", "/fnt2", "f.bin", "/fnt3", "n.bin", "/fnt2", "release", "/err"}},
        {{"bios.bin", "/vga", "v.rom", "/vga", "p.rom", "/pci", "same.rom"}},
        {{"/fnt0", "f.bin"}},  // the image named by _last
        {{"/logo", "l.bmp"}},
        {{"bios.bin", "/hpm"}},  // its default input is missing
        {{"bios.bin", "/fnt0", "f.bin", "/nothing", "n.bin"}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        const Result current = run_in_fresh_dir(ZARIG_BIN, c.args, c.input);
        const Result earlier = run_in_fresh_dir(ZARIG_LEGACY_BIN, c.args, c.input);
        EXPECT_EQ(after_first_line(earlier.out.out), after_first_line(current.out.out)) << shown;
        EXPECT_EQ(earlier.out.err, current.out.err) << shown;
        EXPECT_EQ(earlier.out.code, current.out.code) << shown;
        EXPECT_EQ(earlier.files.size(), current.files.size()) << shown;
        for (const auto& [name, data] : current.files) {
            auto it = earlier.files.find(name);
            ASSERT_NE(it, earlier.files.end()) << shown << name;
            EXPECT_TRUE(it->second == data) << shown << name;
        }
        // The command did something: nothing here leaves the image as it was.
        if (c.args[1] != "/CALS" && c.args[1] != "/hpm" && c.args[1] != "/fnt5") {
            EXPECT_FALSE(current.files.at("bios.bin") == base_image()) << shown;
        }
    }
}
