// The command forms the run driver accepts before it opens the image, run
// through the real programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

// This line opens each output expected from ZARIG_BIN below. The legacy program's cases open with
// a version banner instead.
const std::string kDashes = "----------------------------------\n";
// Built from kDashes when the program starts, so it has to stay below it: constants in one file
// are initialised in the order they are written.
const std::string kUsageStart = kDashes + "Syntax:\n";

struct FormCase {
    std::vector<std::string> args;
    const char* last;       // value of _last, or null for unset
    std::string expect;     // exact output, or its start when `prefix`
    bool prefix;
    int code = 0;           // with /err on the line, an end before any switch has its own code
};

e2e::Output run_with(const char* program, const FormCase& c, const e2e::Scratch& dir) {
    e2e::Invocation inv;
    inv.program = program;
    inv.argv0 = "zarig";
    inv.args = c.args;
    // The usage text waits for a key between pages. ZARIG_BIN has three such stops, so four spaces
    // carry it to the end.
    inv.input = "    ";
    inv.cwd = dir.path;
    // The variable names the image when a switch comes first, so the null cases must remove it: a
    // value inherited from the caller's shell could change their result.
    if (c.last)
        inv.env["_last"] = c.last;
    else
        inv.unset.push_back("_last");
    return e2e::run(inv);
}

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& a : v) s += a + " ";
    return s;
}

template <size_t N>
void expect_forms(const char* program, const FormCase (&cases)[N]) {
    e2e::Scratch dir;
    for (const FormCase& c : cases) {
        e2e::Output o = run_with(program, c, dir);
        if (c.prefix)
            EXPECT_EQ(o.out.substr(0, c.expect.size()), c.expect) << join(c.args);
        else
            EXPECT_EQ(o.out, c.expect) << join(c.args);
        EXPECT_EQ(o.code, c.code) << join(c.args);
    }
}

}  // namespace

TEST(CliForms, FirstSwitchAnalysis) {
    const std::vector<std::string> eight = {"/boi", "1,", "192.0.2.10,", ",", ",", ",", "192.0.2.53", "0,", ",32896"};
    const std::vector<std::string> nine = {"/BOI",      "1",          "192.0.2.10", "192.0.2.20", "255.255.255.0",
                                           "192.0.2.1", "192.0.2.53", "0",          "192.0.2.80", "32896"};
    const FormCase cases[] = {
        // An image alone, or an image and a switch that needs a file, is no command.
        {{"bios.bin"}, nullptr, kUsageStart, true},
        {{"bios.bin", "/vga"}, nullptr, kUsageStart, true},
        {{"bios.bin", "/btvga"}, nullptr, kUsageStart, true},
        {{"bios.bin", "/pci1", "x.rom"}, nullptr, kUsageStart, true},
        {{"bios.bin", "/d", "/err"}, nullptr, kUsageStart, true, 200},
        {{"/vga"}, "BIOS", kUsageStart, true},
        {{"/d", "x"}, "BIOS", kUsageStart, true},
        // Forms that reach the image.
        {{"bios.bin", "/logo"}, nullptr, kDashes + "bios.bin file not found", false},
        {{"bios.bin", "/D"}, nullptr, kDashes + "bios.bin file not found", false},
        {{"bios.bin", "/vga", "vga.rom", "/err"}, nullptr, kDashes + "bios.bin file not found", false, 201},
        {{"/d"}, nullptr, kDashes + "Not settype so unknow BIOS file name...", false},
        {{"/d"}, "6A69S000", kDashes + "6A69S000.bin file not found", false},
        {{"/btvga"}, "6A69S000", kDashes + "6A69S000.bin file not found", false},
        {{"/TopHole:FFFD0000", "xxx.bin"}, "T", kDashes + "T.bin file not found", false},
        {{"/tophole:ffe00000", "xxx.bin"}, "T", kDashes + "T.bin file not found", false},
        {{"/group5", "x.bin"}, "G", kDashes + "G.bin file not found", false},
        {{"bios.bin", "/GROUP27", "x.bin"}, nullptr, kDashes + "bios.bin file not found", false},
        // /BOI takes nine parameters or none.
        {eight, "B", kDashes + "The input BOI parameters are wrong!\n" + "Syntax:\n", true},
        {nine, "B", kDashes + "B.bin file not found", false},
        {{"/boi"}, "B", kDashes + "B.bin file not found", false},
        // A second half is needed but missing: the address cannot be formed.
        {{"/TopHole:-1", "xxx.bin"}, "T", kUsageStart, true},
    };
    expect_forms(ZARIG_BIN, cases);
}

TEST(CliForms, LegacyVocabulary) {
    // The banner begins with the name from argv0, which run_with sets to "zarig" for both
    // programs.
    const std::string banner = "zarig V1.55 [10/12/05 Release] (earlier edition)\n";
    const std::string usage = banner + "Syntax:\n";
    const FormCase cases[] = {
        {{"bios.bin", "/TSEG0", "t.bin"}, nullptr, usage, true},  // numbers above 109 are no switches
        {{"/BOI"}, "B", usage, true},
        {{"/TopHole:FFFD0000", "x.bin"}, "B", usage, true},
        {{"bios.bin", "/EFI9", "e.bin"}, nullptr, banner + "bios.bin file not found", false},
        {{"/btvga"}, "B", banner + "B.bin file not found", false},
        {{"bios.bin", "/group81", "x.bin"}, nullptr, banner + "bios.bin file not found", false},
    };
    expect_forms(ZARIG_LEGACY_BIN, cases);
}
