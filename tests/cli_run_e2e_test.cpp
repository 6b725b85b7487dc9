// The switch loop and the end of the run, through the real programs on built images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "image_builder.h"
#include "module_content.h"
#include "plain_sums.h"

namespace {

const std::string kDashes = "----------------------------------\n";

Bytes small_image(bool split) {
    ImageSpec layout = basic_image_spec(0x100000);
    layout.boot.split = split;
    BuiltImage built;
    std::string error;
    EXPECT_TRUE(build_image(layout, &built, &error)) << error;
    return built.bytes;
}

e2e::Output run_in(const e2e::Scratch& dir, const char* program, std::vector<std::string> args) {
    e2e::Invocation inv;
    inv.program = program;
    inv.argv0 = "zarig";
    inv.args = std::move(args);
    inv.cwd = dir.path;
    return e2e::run(inv);
}

}  // namespace

TEST(CliRun, MappingFailuresEndTheLoop) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int code;
    } cases[] = {
        {{"img.bin", "/other", "80G0:0", "f.bin", "/err"},
         kDashes + "Input parameter 80G0:0 error.\n!!! Combine Other have some error.\n", 4},
        {{"img.bin", "/other", "80G0:0", "f.bin"}, kDashes + "Input parameter 80G0:0 error.", 0},
        {{"img.bin", "/group200", "x.bin", "/err"},
         kDashes + "Input parameter /group200 error.\n!!! Combine GROUP have some error.\n", 53},
        // A later argument in /group form is no switch: the loop ends quietly there.
        {{"img.bin", "/other", "80G0:0", "/group5", "x.bin"}, kDashes + "Input parameter 80G0:0 error.", 0},
    };
    for (const Case& c : cases) {
        e2e::Scratch dir;
        const Bytes img = small_image(false);
        dir.write("img.bin", img);
        e2e::Output o = run_in(dir, ZARIG_BIN, c.args);
        EXPECT_EQ(o.out, c.out) << c.args[1];
        EXPECT_EQ(o.code, c.code) << c.args[1];
        EXPECT_EQ(dir.read("img.bin"), img) << "a refused switch changes nothing";
    }
}

TEST(CliRun, RefusedBootBlockVgaIsReportedUnderErr) {
    e2e::Scratch dir;
    const Bytes img = small_image(false);
    dir.write("img.bin", img);
    // An image without a split boot block has no place for it.
    e2e::Output o = run_in(dir, ZARIG_BIN, {"img.bin", "/btvga", "vga.rom", "/err"});
    EXPECT_EQ(o.out, kDashes + "\n!!! Combine  have some error.\n");
    EXPECT_EQ(o.code, 37);
    e2e::Output quiet = run_in(dir, ZARIG_BIN, {"img.bin", "/btvga", "vga.rom"});
    EXPECT_EQ(quiet.out, kDashes);
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(dir.read("img.bin"), img);
}

TEST(CliRun, LegacyKeepsAFailureSetAndExitsWithOne) {
    e2e::Scratch dir;
    const Bytes img = small_image(false);
    dir.write("img.bin", img);
    e2e::Output o = run_in(dir, ZARIG_LEGACY_BIN, {"img.bin", "/other", "80G0:0", "f.bin", "/err"});
    // The summary line is for the console window; without a terminal it is on the error stream.
    EXPECT_EQ(o.out, "zarig V1.55 [10/12/05 Release] (earlier edition)\nInput parameter 80G0:0 error.\n");
    EXPECT_EQ(o.err, "!!! Combine Other have some error.\n");
    EXPECT_EQ(o.code, 1);
}

TEST(CliRun, ExitCodeUnderErrAtTheEndOfTheRun) {
    const std::string adding = "Adding f.bin ";
    const std::string vga_missing = "Can't open none.rom file\n\n";
    const std::string cpu_missing = "Can't open none.bin file\n\n";
    const std::string summary = "\n!!! Combine VGA have some error.\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> pieces;  // printed in this order after the dashes line
        int code;
    } cases[] = {
        // A failure that lets the loop go on is not cleared by a later success.
        {{"img.bin", "/vga", "none.rom", "/fnt1", "f.bin", "/err"}, {vga_missing, adding, summary}, 1},
        {{"img.bin", "/fnt1", "f.bin", "/err"}, {adding}, 0},
        // A missing CPU code file is no failure of the run, before or after other switches...
        {{"img.bin", "/cpucode", "none.bin", "/err"}, {cpu_missing}, 0},
        {{"img.bin", "/cpucode", "none.bin", "/fnt1", "f.bin", "/err"}, {cpu_missing, adding}, 0},
        // ...but it does not hide an earlier failure either.
        {{"img.bin", "/vga", "none.rom", "/cpucode", "none.bin", "/err"}, {vga_missing, cpu_missing, summary}, 1},
        {{"img.bin", "/vga", "none.rom", "/cpucode", "none.bin", "/fnt1", "f.bin", "/err"},
         {vga_missing, cpu_missing, adding, summary}, 1},
        // /err never names a file: a switch before it is given none.
        {{"img.bin", "/logo", "/err"},
         {"Can't open i:\\eprom\\D4LOGO.BMP file\n\n", "\n!!! Combine Logo have some error.\n"}, 5},
        {{"img.bin", "/fnt1", "f.bin", "/fnt2", "/err"}, {adding}, 0},
        {{"img.bin", "/fnt1", "/err", "/fnt2", "f.bin"}, {}, 0},
    };
    for (const Case& c : cases) {
        e2e::Scratch dir;
        const Bytes img = small_image(false);
        dir.write("img.bin", img);
        dir.write("f.bin", std::string(3000, 'f'));
        e2e::Output o = run_in(dir, ZARIG_BIN, c.args);
        std::string label;
        for (size_t i = 1; i < c.args.size(); ++i) label += c.args[i] + " ";
        EXPECT_EQ(o.out.substr(0, kDashes.size()), kDashes) << label;
        size_t at = kDashes.size();
        for (const std::string& piece : c.pieces) {
            size_t found = o.out.find(piece, at);
            EXPECT_NE(found, std::string::npos) << label << ": " << piece << " in " << o.out;
            if (found != std::string::npos) at = found + piece.size();
        }
        if (!c.pieces.empty() && c.pieces.back().find("have some error") != std::string::npos) {
            EXPECT_EQ(at, o.out.size()) << label << ": the summary ends the output";
        }
        EXPECT_EQ(o.code, c.code) << label;
        EXPECT_EQ(o.out.find("/err"), std::string::npos) << label << ": " << o.out;
        const Bytes after = dir.read("img.bin");
        EXPECT_EQ(plain_word_sum(after), 0u) << label;
        EXPECT_EQ(after != img, o.out.find(adding) != std::string::npos) << label << ": changed only by an add";
    }
}

// The group number comes from the first switch only; a later /group form ends the loop.
TEST(CliRun, GroupFormAddsUnderItsNumberOnlyAsTheFirstSwitch) {
    struct Case {
        std::vector<std::string> args;
        std::vector<uint16_t> added;  // type IDs appended to the chain, in order
    } cases[] = {
        {{"img.bin", "/group5", "x.bin"}, {0x402E}},
        {{"img.bin", "/GROUP0", "x.bin"}, {0x4029}},
        {{"img.bin", "/vga", "a.rom", "/group5", "x.bin"}, {0x4080}},
    };
    for (const Case& c : cases) {
        e2e::Scratch dir;
        ImageSpec layout = basic_image_spec(0x100000);
        BuiltImage built;
        std::string error;
        ASSERT_TRUE(build_image(layout, &built, &error)) << error;
        dir.write("img.bin", built.bytes);
        dir.write("x.bin", std::string(2000, 'x'));
        dir.write("a.rom", make_option_rom(OptionRomSpec{}));
        e2e::Output o = run_in(dir, ZARIG_BIN, c.args);
        EXPECT_EQ(o.code, 0) << c.args[1];
        const Bytes img = dir.read("img.bin");
        size_t pos = built.chain_end;
        for (uint16_t id : c.added) {
            ASSERT_LT(pos + 64, img.size());
            EXPECT_EQ(img[pos + 3], 'l') << c.args[1];
            EXPECT_EQ(le16(&img[pos + 17]), id) << c.args[1];
            pos += img[pos] + 3u + le32(&img[pos + 7]);
        }
        EXPECT_EQ(img[pos + 2], 0xFF) << c.args[1] << ": nothing more was added";
    }
}

TEST(CliRun, SwitchFirstFormListsTheImageNamedByLast) {
    e2e::Scratch dir;
    dir.write("6A69S000.bin", small_image(false));
    e2e::Invocation inv;
    inv.program = ZARIG_BIN;
    inv.argv0 = "zarig";
    inv.args = {"/d"};
    inv.cwd = dir.path;
    inv.env["_last"] = "6A69S000";
    e2e::Output o = e2e::run(inv);
    EXPECT_EQ(o.out.substr(0, 200).find(kDashes + "\n              ******** 6A69S000.bin BIOS component ********\n\n"), 0u)
        << o.out;
    EXPECT_EQ(o.code, 0);
}
