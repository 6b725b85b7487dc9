// A batch user's runs through both programs: answers given on the command
// line, --no-prompt with an input that never ends, the exit codes of failures
// under /err, the damaged chain under /d, and the long options' refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_image.h"
#include "e2e_fixtures.h"
#include "e2e_util.h"
#include "image_builder.h"
#include "module_content.h"

using namespace e2e_fixture;

namespace {

const std::string kDashes = "----------------------------------\n";

ImageSpec image_with(const std::vector<ModuleSpec>& modules) {
    ImageSpec s = basic_image_spec(0x100000);
    s.modules = modules;
    return s;
}

ImageSpec two_vga_roms() {
    return image_with({module(0x4080, "first.rom", option_rom(1, 1)), module(0x4081, "second.rom", option_rom(2, 2))});
}

e2e::Invocation invocation(const BuiltBench& b, const std::vector<std::string>& args, bool legacy) {
    e2e::Invocation inv;
    inv.program = legacy ? ZARIG_LEGACY_BIN : ZARIG_BIN;
    inv.args = args;
    inv.cwd = b.dir.path;
    inv.env["_last"] = "bios";
    return inv;
}

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& a : v) s += a + " ";
    return s;
}

}  // namespace

// Standard input is empty: the module comes from the command line alone.
TEST(ScriptRun, AChoiceOnTheCommandLineTakesItsModule) {
    const Bytes second = option_rom(2, 2);
    struct Case {
        bool legacy;
        std::vector<std::string> args;
        const char* file;  // the file the module lands in
    } cases[] = {
        {false, {"bios.bin", "--choice=2", "/vga", "extract", "out.rom"}, "out.rom"},
        {false, {"bios.bin", "--choice", "2", "--name=mine.rom", "/vga", "extract"}, "mine.rom"},
        {false, {"bios.bin", "/fnt0", "release", "--choice=2", "--name", "x.rom", "/vga", "extract"}, "x.rom"},
        {true, {"bios.bin", "--choice=2", "--name=mine.rom", "/vga", "extract"}, "mine.rom"},
    };
    for (const Case& c : cases) {
        BuiltBench b(two_vga_roms());
        e2e::Output o = b.run(c.args, "", c.legacy);
        EXPECT_EQ(o.code, 0) << join(c.args) << o.out << o.err;
        EXPECT_EQ(o.out.find("Enter"), std::string::npos) << o.out;
        EXPECT_EQ(b.dir.read(c.file), second) << join(c.args);
        EXPECT_EQ(b.image(), b.built.bytes);
    }
    // A release takes the slot named, and a slot no module holds takes nothing.
    BuiltBench rel(two_vga_roms());
    e2e::Output o = rel.run({"bios.bin", "--choice=1", "/vga", "release"});
    EXPECT_NE(o.out.find("[VGA-1] ROM is release\n"), std::string::npos) << o.out;
    e2e::Output again = rel.run({"bios.bin", "--choice=1", "/vga", "extract", "gone.rom", "/err"});
    EXPECT_NE(again.out.find("Can't found [VGA] ROM...\n"), std::string::npos) << again.out;
    EXPECT_EQ(again.code, 1);  // the number of /vga
    EXPECT_FALSE(rel.dir.exists("gone.rom"));
    // A character that is no slot of the kind fails the switch with a line saying so.
    e2e::Output bad = rel.run({"bios.bin", "--choice=Q", "/vga", "extract", "q.rom", "/err"});
    EXPECT_EQ(bad.err, "zarig: --choice=Q names no slot of /vga\n");
    EXPECT_EQ(bad.code, 1);
}

// Standard input stays open and sends nothing, as `sleep 20 | zarig ...`:
// every question that would wait fails its switch at once with one line.
TEST(ScriptRun, NoPromptEndsAtOnceWithTheMissingAnswer) {
    struct Case {
        bool legacy;
        bool demo;
        std::vector<std::string> args;
        std::string err;
        int code;
    } cases[] = {
        {false, false, {"bios.bin", "--no-prompt", "/vga", "extract", "/err"},
         "zarig: /vga extract: no answer for \"Enter a choice:\" under --no-prompt; give it with --choice=SLOT before "
         "/vga\n",
         1},
        {false, false, {"bios.bin", "/vga", "release", "--no-prompt"},
         "zarig: /vga release: no answer for \"Enter a choice:\" under --no-prompt; give it with --choice=SLOT before "
         "/vga\n",
         0},
        {false, false, {"--no-prompt", "/vga", "extract", "/err"},  // switch-first: no name argument
         "zarig: /vga extract: no answer for \"Enter a choice:\" under --no-prompt; give it with --choice=SLOT before "
         "/vga\n",
         1},
        {false, true, {"bios.bin", "--no-prompt", "/fnt0", "extract", "/err"},
         "zarig: /fnt0 extract: no answer for \"Enter an extract file Name:\" under --no-prompt; give it with "
         "--name=FILE before /fnt0\n",
         18},
        {false, true, {"bios.bin", "--no-prompt", "/HOLE0", "extract", "/err"},
         "zarig: /HOLE0 extract: no answer for \"Enter an extract file Name:\" under --no-prompt; give it with "
         "--name=FILE before /HOLE0\n",
         118},
        {true, true, {"bios.bin", "--no-prompt", "/fnt0", "extract", "f.bin", "/err"},
         "zarig-legacy: /fnt0 extract: no answer for \"Enter an extract file Name:\" under --no-prompt; give it with "
         "--name=FILE before /fnt0\n",
         1},
    };
    for (const Case& c : cases) {
        BuiltBench b(c.demo ? demo_image_spec() : two_vga_roms());
        e2e::Running r = e2e::start(invocation(b, c.args, c.legacy));
        const bool ended = e2e::ended_within(r, 10);
        e2e::Output o = e2e::finish(r, "");
        EXPECT_TRUE(ended) << join(c.args) << "waited for its input";
        // The earlier edition shows its /err summary on the console window, here the error stream.
        EXPECT_EQ(o.err.substr(0, c.err.size()), c.err) << join(c.args);
        EXPECT_EQ(o.code, c.code) << join(c.args);
        EXPECT_EQ(o.out.find("Enter"), std::string::npos) << o.out;
        EXPECT_EQ(b.image(), b.built.bytes);
    }
    // The usage pages wait for no key either.
    for (bool legacy : {false, true}) {
        e2e::Scratch dir;
        e2e::Invocation inv;
        inv.program = legacy ? ZARIG_LEGACY_BIN : ZARIG_BIN;
        inv.args = {"--no-prompt"};
        inv.cwd = dir.path;
        e2e::Running r = e2e::start(inv);
        EXPECT_TRUE(e2e::ended_within(r, 10)) << legacy;
        e2e::Output o = e2e::finish(r, "");
        EXPECT_NE(o.out.find("<<< Examples >>>"), std::string::npos) << o.out;
        EXPECT_EQ(o.code, 0);
    }
}

// With /err, every failure names itself in the exit code; without it, every
// exit code stays what it was.
TEST(ScriptRun, FailuresUnderErrAndWithout) {
    struct Case {
        const char* what;
        bool legacy;
        const char* image;  // "demo", "plain", "none" (no file), "small" (no image of the family)
        std::vector<std::string> args;
        int with_err, without;
        const char* no_file;  // a file the run must not leave, or null
    } cases[] = {
        {"extract finds nothing", false, "plain", {"bios.bin", "/logo", "extract", "x.bmp"}, 5, 0, "x.bmp"},
        {"extract finds nothing, earlier edition", true, "plain", {"bios.bin", "/logo", "extract"}, 1, 0, nullptr},
        {"CPU code extract finds nothing", false, "plain", {"bios.bin", "/cpucode", "extract", "c.bin"}, 8, 0,
         "c.bin"},
        {"release finds nothing", false, "plain", {"bios.bin", "/logo", "release"}, 0, 0, nullptr},
        {"empty hole", false, "demo", {"bios.bin", "/HOLE2", "extract"}, 120, 0, "tempdrive.rom"},
        {"no top module", false, "plain", {"bios.bin", "/TOPHOLE", "extract"}, 144, 0, nullptr},
        {"unknown switch", false, "demo", {"bios.bin", "/nosuch", "x"}, 200, 0, nullptr},
        {"unknown switch, earlier edition", true, "demo", {"bios.bin", "/nosuch", "x"}, 200, 0, nullptr},
        {"image missing", false, "none", {"bios.bin", "/vga", "v.rom"}, 201, 0, nullptr},
        {"image missing, earlier edition", true, "none", {"bios.bin", "/vga", "v.rom"}, 201, 0, nullptr},
        {"no image name", false, "none", {"/logo"}, 201, 0, nullptr},
        {"no image of the family", false, "small", {"bios.bin", "/fnt0", "extract", "f.bin"}, 202, 0, nullptr},
    };
    for (const Case& c : cases)
        for (bool err : {true, false}) {
            const std::string image = c.image;
            BuiltBench b(image == "demo" ? demo_image_spec() : basic_image_spec(0x40000));
            if (image == "none") std::remove(b.dir.file("bios.bin").c_str());
            if (image == "small") b.dir.write("bios.bin", Bytes(0x1000, 0xFF));
            std::vector<std::string> args = c.args;
            if (err) args.push_back("/err");
            e2e::Invocation inv = invocation(b, args, c.legacy);
            inv.input = "\n";
            if (std::string(c.what) == "no image name") inv.env.erase("_last"), inv.unset.push_back("_last");
            e2e::Output o = e2e::run(inv);
            EXPECT_EQ(o.code, err ? c.with_err : c.without) << c.what << (err ? " with /err" : "") << "\n" << o.out;
            if (c.no_file && err) {
                EXPECT_FALSE(b.dir.exists(c.no_file)) << c.what;
            }
        }
}

// A hole or top module that is there is extracted without a word about the chain.
TEST(ScriptRun, OutsideTheChainOnlyWhatIsThereIsSaid) {
    BuiltBench b(demo_image_spec());
    e2e::Output hole = b.run({"bios.bin", "--name=h0.bin", "/HOLE0", "extract", "/err"});
    EXPECT_EQ(hole.out, kDashes + "HOLE0 extracted to h0.bin\n");
    EXPECT_EQ(hole.code, 0);
    EXPECT_TRUE(b.dir.exists("h0.bin"));
    e2e::Output top = b.run({"bios.bin", "/TOPHOLE", "extract", "/err"});
    EXPECT_EQ(top.out, kDashes);
    EXPECT_EQ(top.code, 0);
    EXPECT_EQ(b.dir.read("TOP_HOLE.BIN").size(), 0x2000u);
    // Without a top module: said, and no file.
    BuiltBench plain(basic_image_spec(0x40000));
    e2e::Output none = plain.run({"bios.bin", "/TOPHOLE", "extract", "/err"});
    EXPECT_EQ(none.out, kDashes + "/TOPHOLE: bios.bin has no top module; TOP_HOLE.BIN is not written.\n\n"
                                  "!!! Combine TOPHOLE have some error.\n");
    EXPECT_FALSE(plain.dir.exists("TOP_HOLE.BIN"));
}

// A chain that runs into bytes that are no record: the rows stop there, and
// one line on the error stream says where.
TEST(ScriptRun, ListingADamagedChainSaysWhereItStops) {
    for (bool legacy : {false, true}) {
        BuiltBench b(image_with({module(0x4008, "font.bin", make_font(3)), module(0x4009, "font1.bin", make_font(4))}));
        const Bytes sound = b.image();
        e2e::Output before = b.run({"bios.bin", "/d"}, "", legacy);
        EXPECT_EQ(before.err, "") << legacy;
        // The second record's method text spoilt.
        Bytes damaged = sound;
        const uint32_t at = b.built.module_pos[1];
        damaged[at + 3] = 'X';
        b.dir.write("bios.bin", damaged);
        e2e::Output o = b.run({"bios.bin", "/d"}, "", legacy);
        char line[200];
        std::snprintf(line, sizeof line,
                      "%s: the module chain of bios.bin stops at %Xh on data that is no record; %s --verify bios.bin "
                      "shows why\n",
                      legacy ? "zarig-legacy" : "zarig", at, legacy ? "zarig-legacy" : "zarig");
        EXPECT_EQ(o.err, line) << legacy;
        EXPECT_EQ(o.out.find("font1.bin"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("font.bin"), std::string::npos) << o.out;
        EXPECT_EQ(o.code, 0);
        // An extract whose walk ends there finds nothing: under /err it fails, saying where.
        e2e::Output x = b.run({"bios.bin", "/fnt1", "extract", "f1.bin", "/err"}, "\n", legacy);
        EXPECT_NE(x.err.find(line), std::string::npos) << x.err;
        EXPECT_EQ(x.code, legacy ? 1 : 19);
        EXPECT_FALSE(b.dir.exists("f1.bin"));
        EXPECT_EQ(b.run({"bios.bin", "/fnt1", "extract", "f1.bin"}, "\n", legacy).code, 0);
    }
}

// Options that do not go together are refused before anything is read.
TEST(ScriptRun, OptionsThatDoNotCombineAreRefused) {
    struct Case {
        std::vector<std::string> args;
        bool legacy_too;
    } cases[] = {
        {{"--version", "--json"}, true},
        {{"--version", "bios.bin"}, true},
        {{"--help", "--json"}, true},
        {{"--verify", "--choice=1", "bios.bin"}, true},
        {{"bios.bin", "--choice=1", "/logo", "extract"}, true},
        {{"bios.bin", "--choice=12", "/vga", "extract"}, true},
        {{"bios.bin", "--choice=1", "/vga", "v.rom"}, true},
        {{"bios.bin", "--name=t.bin", "/TOPHOLE", "extract"}, false},
        // The earlier edition takes no name after extract, so there the two do not meet.
        {{"bios.bin", "--name=a.rom", "/vga", "extract", "b.rom"}, false},
        {{"bios.bin", "/vga", "extract", "--name"}, true},
        {{"bios.bin", "/vga", "extract", "--choice=1"}, true},
    };
    for (bool legacy : {false, true})
        for (const Case& c : cases) {
            if (legacy && !c.legacy_too) continue;
            BuiltBench b(two_vga_roms());
            e2e::Output o = b.run(c.args, "", legacy);
            EXPECT_EQ(o.code, 2) << join(c.args) << legacy;
            EXPECT_EQ(o.out, "") << join(c.args);
            EXPECT_NE(o.err, "") << join(c.args);
            EXPECT_EQ(b.image(), b.built.bytes);
        }
}

// `zarig | head -3` at a terminal: a usage page nobody sees waits for no key.
TEST(ScriptRun, UsageIntoAPipeAtATerminalWaitsForNoKey) {
    E2E_POSIX_ONLY("a shell pipe on a pseudo-terminal");
    e2e::Scratch dir;
    e2e::Invocation inv;
    inv.program = "/bin/sh";
    inv.args = {"-c", std::string("'") + ZARIG_BIN + "' | head -3; echo done"};
    inv.cwd = dir.path;
    e2e::Terminal t;
    ASSERT_TRUE(t.start(inv));
    ASSERT_TRUE(t.finish(10000)) << t.seen;
    EXPECT_NE(t.seen.find("Syntax:"), std::string::npos) << t.seen;
    EXPECT_NE(t.seen.find("done"), std::string::npos) << t.seen;
}
