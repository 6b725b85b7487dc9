// After every run that edits an image through the real program, its check
// values hold when computed again here.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "demo_image.h"
#include "e2e_util.h"
#include "image_builder.h"
#include "layouts.h"
#include "module_content.h"
#include "plain_sums.h"

namespace {

// Which check values hold, computed again here: the word sum (and under the
// word-sum flag the byte sum) always, the first sum byte unless the tool
// said it could not be kept together with the image sum.
void expect_sums(const Bytes& img, const ImageSpec& plan, const BuiltImage& b, const e2e::Output& o,
                 const std::string& what) {
    const bool imd = plan.boot.word_sum_flag && plan.boot.bb_area_imd;
    if (!imd) {
        EXPECT_EQ(plain_word_sum(img), 0u) << what;
    }
    if (plan.boot.word_sum_flag && !imd) {
        EXPECT_EQ(plain_byte_sum(img, 0, img.size()), 0u) << what;
    }
    if (!plan.boot.present) return;
    const bool sum_byte = img[b.sum_block + 0xFFE] == plain_byte_sum(img, b.system_bios_pos, b.sum_block + 0xFFE);
    const bool warned = o.err.find("WARNING : the sum bytes cannot hold together with the image sum.") != std::string::npos;
    EXPECT_NE(sum_byte, warned) << what << "\n" << o.err;
}

}  // namespace

TEST(EditingSums, EveryEditingRunLeavesCorrectCheckValues) {
    struct Run {
        const char* what;
        std::vector<std::string> args;
    };
    const Run runs[] = {
        {"add", {"img.bin", "/pci", "new.rom"}},
        {"replace", {"img.bin", "/fnt0", "font.bin"}},
        {"release", {"img.bin", "/fnt0", "release"}},
        {"two switches, the second failing under /err", {"img.bin", "/pci", "new.rom", "/vga", "none.rom", "/err"}},
    };
    for (const NamedPlan& l : builder_layouts()) {
        // Without a boot block there is no module area to add to.
        if (!l.plan.boot.present) continue;
        BuiltImage built;
        std::string error;
        ASSERT_TRUE(build_image(l.plan, &built, &error)) << error;
        for (const Run& r : runs) {
            e2e::Scratch dir;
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
            inv.cwd = dir.path;
            e2e::Output o = e2e::run(inv);
            const std::string what = std::string(r.what) + " (" + l.name + ")";
            const Bytes img = dir.read("img.bin");
            ASSERT_NE(img, built.bytes) << what << "\n" << o.out;
            expect_sums(img, l.plan, built, o, what);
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

// Under the word-sum flag the sum word and its correction pairs may lie among
// the bytes the first sum byte covers; they are kept in the usual order, and
// the warning says when that leaves the sum byte wrong.
TEST(EditingSums, WordSumAreaAmongTheSummedBytesWarnsWhenTheSumByteIsLeftWrong) {
    ImageSpec plan = basic_image_spec(0x100000);
    plan.boot.word_sum_flag = true;  // the data area at window + 0x8000, the sum block at + 0xF000
    BuiltImage built;
    std::string error;
    ASSERT_TRUE(build_image(plan, &built, &error)) << error;
    ASSERT_LT(built.bb_position, built.sum_block);
    int warned_runs = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        e2e::Scratch dir;
        dir.write("img.bin", built.bytes);
        dir.write("font.bin", make_font(seed));
        e2e::Invocation inv;
        inv.program = ZARIG_BIN;
        inv.argv0 = "zarig";
        inv.args = {"img.bin", "/fnt0", "font.bin"};
        inv.cwd = dir.path;
        const e2e::Output o = e2e::run(inv);
        const Bytes img = dir.read("img.bin");
        ASSERT_NE(img, built.bytes) << o.out;
        expect_sums(img, plan, built, o, "seed " + std::to_string(seed));
        warned_runs += o.err.empty() ? 0 : 1;
    }
    EXPECT_GT(warned_runs, 0);  // the usual order seldom leaves the sum byte right here
}
