// After every run that edits an image through the real program, its check
// values hold when computed again here.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "demo_image.h"
#include "e2e_util.h"
#include "image_builder.h"
#include "module_content.h"
#include "plain_sums.h"

namespace {

struct Layout {
    bool word_sum_flag;
    bool split;
};

BuiltImage build(const Layout& l) {
    ImageSpec plan = basic_image_spec(0x100000);
    plan.boot.word_sum_flag = l.word_sum_flag;
    plan.boot.split = l.split;
    if (l.word_sum_flag) {
        // The data area lies above what the sum bytes cover.
        plan.boot.sum_block = 0xE7000;
        plan.boot.bb_position = 0xE8000;
    }
    ModuleSpec vga;
    vga.type_id = 0x4080;
    vga.name = "old.rom";
    vga.data = make_option_rom(OptionRomSpec{});
    plan.modules.push_back(vga);
    ModuleSpec font;
    font.type_id = 0x4008;
    font.name = "font0.bin";
    font.data = make_font(3);
    plan.modules.push_back(font);
    BuiltImage built;
    std::string error;
    EXPECT_TRUE(build_image(plan, &built, &error)) << error;
    return built;
}

void expect_sums(const Bytes& img, const BuiltImage& b, bool word_sum_flag, const std::string& what) {
    EXPECT_EQ(plain_word_sum(img), 0u) << what;
    if (word_sum_flag) {
        EXPECT_EQ(plain_byte_sum(img, 0, img.size()), 0u) << what;
    }
    const uint64_t late = word_sum_flag ? b.bb_position : img.size() - 0x1FAC;
    if (late >= b.sum_block + 0xFFEu) {
        EXPECT_EQ(img[b.sum_block + 0xFFE], plain_byte_sum(img, b.system_bios_pos, b.sum_block + 0xFFE)) << what;
    }
}

}  // namespace

TEST(EditingSums, EveryEditingRunLeavesCorrectCheckValues) {
    const Layout layouts[] = {{false, false}, {true, false}, {false, true}};
    struct Run {
        const char* what;
        std::vector<std::string> args;
        std::string input;
    };
    const Run runs[] = {
        {"add", {"img.bin", "/pci", "new.rom"}, ""},
        {"replace", {"img.bin", "/fnt0", "font.bin"}, ""},
        {"release", {"img.bin", "/fnt0", "release"}, ""},
        {"two switches, the second failing under /err", {"img.bin", "/pci", "new.rom", "/vga", "none.rom", "/err"}, ""},
    };
    for (const Layout& l : layouts) {
        for (const Run& r : runs) {
            e2e::Scratch dir;
            const BuiltImage built = build(l);
            dir.write("img.bin", built.bytes);
            OptionRomSpec rom;
            rom.vendor = 0x8086;
            rom.device = 0x1234;
            rom.base_class = 0x02;
            dir.write("new.rom", make_option_rom(rom));
            dir.write("font.bin", make_font(9));
            e2e::Invocation inv;
            inv.program = ZARIG_BIN;
            inv.argv0 = "zarig";
            inv.args = r.args;
            inv.input = r.input;
            inv.cwd = dir.path;
            e2e::Output o = e2e::run(inv);
            const std::string what = std::string(r.what) + (l.word_sum_flag ? " (word-sum flag)" : "") +
                                     (l.split ? " (split)" : "");
            const Bytes img = dir.read("img.bin");
            ASSERT_NE(img, built.bytes) << what << "\n" << o.out;
            expect_sums(img, built, l.word_sum_flag, what);
        }
    }
}

// A run that changed no module leaves the file as it was, not even rewritten
// with the same bytes: here on the demo image, whose check values a first
// finishing still changes.
TEST(EditingSums, RunThatChangedNothingLeavesTheFileAlone) {
    BuiltImage built;
    std::string error;
    ASSERT_TRUE(build_image(demo_image_spec(), &built, &error)) << error;
    const std::vector<std::vector<std::string>> runs = {
        {"img.bin", "/d"},
        {"img.bin", "/CALS", "font.bin"},
        {"img.bin", "/fnt0", "missing.bin"},
        {"img.bin", "/fnt3", "release"},
        {"img.bin", "/vga", "extract", "out.rom"},
    };
    for (const auto& args : runs) {
        e2e::Scratch dir;
        dir.write("img.bin", built.bytes);
        dir.write("font.bin", make_font(9));
        struct stat before;
        ASSERT_EQ(stat(dir.file("img.bin").c_str(), &before), 0);
        e2e::Invocation inv;
        inv.program = ZARIG_BIN;
        inv.argv0 = "zarig";
        inv.args = args;
        inv.cwd = dir.path;
        e2e::Output o = e2e::run(inv);
        struct stat after;
        ASSERT_EQ(stat(dir.file("img.bin").c_str(), &after), 0);
        EXPECT_EQ(dir.read("img.bin"), built.bytes) << args[1] << "\n" << o.out;
        EXPECT_EQ(before.st_ino, after.st_ino) << args[1];
        EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec) << args[1];
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec) << args[1];
    }
}
