// The programs' whole behaviour on the demo image and on a plain image, held
// against recorded output: what they print, their exit codes and the bytes of
// every file they leave. A change of behaviour shows here as a diff of
// tests/golden/runs.txt; re-record it deliberately with
//   ZARIG_GOLDEN_RECORD=1 ./zarig_e2e_tests --gtest_filter='GoldenOutput.*'
// run in the build folder, and review the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "content_fixtures.h"
#include "demo_image.h"
#include "e2e_util.h"
#include "image_builder.h"
#include "module_content.h"

namespace {

// Each row is one process run in a folder of its own. The label heads the row's block in the
// record, so renaming a case changes the record as well.
struct GoldenCase {
    const char* label;
    bool legacy;
    // Any text other than "demo" selects the plain image.
    const char* image;               // "demo" or "plain"
    std::vector<std::string> args;   // "IMG" stands for the image file's name
    std::string input;               // standard input
};

// An FNV-style hash: the xor comes before the multiply, and the product wraps modulo 2^64. The
// recorded hashes rest on this order and both constants, so touching either changes the record for
// every file that isn't empty. An empty file hashes to the start value.
uint64_t fnv(const Bytes& s) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// A failed build is reported by a non-fatal check, so the case still runs with whatever bytes the
// builder left.
Bytes image_bytes(const char* which) {
    BuiltImage built;
    std::string error;
    const ImageSpec plan = std::string(which) == "demo" ? demo_image_spec() : basic_image_spec(0x40000);
    EXPECT_TRUE(build_image(plan, &built, &error)) << error;
    return built.bytes;
}

// The input files every case finds in its folder.
void write_inputs(const e2e::Scratch& dir) {
    OptionRomSpec vga;
    vga.vendor = 0x10DE;
    dir.write("vga.rom", make_option_rom(vga));
    OptionRomSpec pci;
    pci.vendor = 0x8086;
    pci.device = 0x1234;
    pci.base_class = 0x02;
    pci.seed = 7;
    dir.write("pci.rom", make_option_rom(pci));
    OptionRomSpec isa;
    isa.pci = false;
    isa.blocks = 4;
    isa.seed = 9;
    dir.write("isa.rom", make_option_rom(isa));
    dir.write("font.bin", make_font(3));
    dir.write("ssdt.aml", make_acpi_table("SSDT", "OEMID ", "TABLEID ", 0x200, 5));
    dir.write("code.bin", make_code(0x3000, 11));
    dir.write("logo.bmp", content_test::make_bmp(4, 64, 32, content_test::spread_table(16),
                                                  [](int x, int y) { return static_cast<uint8_t>((x + y) % 16); }));
    // A first byte of 0x12 in place of 0x55 removes the option ROM signature, which gives the "not
    // a rom" cases a readable file that isn't a ROM.
    Bytes notrom = make_code(0x800, 13);
    notrom[0] = 0x12;
    dir.write("bad.rom", notrom);
}

const std::vector<GoldenCase>& cases() {
    static const std::vector<GoldenCase> k = {
        {"list", false, "demo", {"IMG", "/d"}, ""},
        {"list legacy", true, "demo", {"IMG", "/d"}, ""},
        {"list plain", false, "plain", {"IMG", "/d"}, ""},
        {"usage", false, "demo", {}, "abc"},
        {"usage legacy", true, "demo", {}, "abc"},
        {"add vga", false, "demo", {"IMG", "/vga", "vga.rom"}, ""},
        {"add vga legacy", true, "demo", {"IMG", "/vga", "vga.rom"}, ""},
        {"add two and list", false, "demo", {"IMG", "/vga", "vga.rom", "/pci", "pci.rom", "/d"}, ""},
        {"add isa at address", false, "plain", {"IMG", "/isa", "isa.rom", "C800:0"}, ""},
        {"add isa plain", false, "plain", {"IMG", "/isa", "isa.rom"}, ""},
        {"add font", false, "demo", {"IMG", "/fnt1", "font.bin"}, ""},
        {"add other", false, "plain", {"IMG", "/other", "7123:0", "code.bin"}, ""},
        {"add other bad", false, "plain", {"IMG", "/other", "71G3:0", "code.bin", "/err"}, ""},
        {"add group", false, "plain", {"IMG", "/group5", "code.bin"}, ""},
        {"add acpi module", false, "demo", {"IMG", "/ACPIModule", "ssdt.aml"}, ""},
        {"add nocompress", false, "plain", {"IMG", "/NoCompress", "code.bin"}, ""},
        {"add logo", false, "demo", {"IMG", "/logo", "logo.bmp"}, ""},
        {"add osb logo", false, "demo", {"IMG", "/OSB_LOGO", "logo.bmp"}, ""},
        {"cals", false, "demo", {"IMG", "/CALS", "code.bin"}, ""},
        {"not a rom err", false, "demo", {"IMG", "/vga", "bad.rom", "/err"}, ""},
        {"not a rom", false, "demo", {"IMG", "/pci", "bad.rom"}, ""},
        {"missing file err", false, "demo", {"IMG", "/fnt2", "none.bin", "/err"}, ""},
        {"missing file legacy err", true, "demo", {"IMG", "/fnt2", "none.bin", "/vga", "bad.rom", "/err"}, ""},
        {"cpucode missing err", false, "demo", {"IMG", "/cpucode", "/err"}, ""},
        {"release pci", false, "demo", {"IMG", "/pci", "release"}, "A"},
        {"release vga", false, "demo", {"IMG", "/vga", "release"}, "1"},
        {"release logo", false, "demo", {"IMG", "/logo", "release"}, ""},
        {"release absent", false, "plain", {"IMG", "/logo", "release", "/err"}, ""},
        {"extract vga named", false, "demo", {"IMG", "/vga", "extract", "out.rom"}, "1"},
        {"extract logo prompt", false, "demo", {"IMG", "/logo", "extract"}, "logo.out\n"},
        {"extract legacy", true, "demo", {"IMG", "/fnt0", "extract"}, "\n"},
        {"extract acpi", false, "demo", {"IMG", "/ACPIModule", "extract"}, "A\nacpi.out\n"},
        {"release arena", false, "demo", {"IMG", "/BTMEM", "release"}, ""},
        {"release ncpu", false, "demo", {"IMG", "/NC_CPUCODE", "release"}, ""},
        {"add ncpu", false, "demo", {"IMG", "/NC_CPUCODE", "code.bin"}, ""},
        {"placement absent", false, "demo", {"IMG", "/MINIT", "code.bin", "/err"}, ""},
        {"hole absent", false, "demo", {"IMG", "/HOLE1", "code.bin"}, ""},
        {"boi absent", false, "demo", {"IMG", "/BOI"}, ""},
        {"btvga refused", false, "plain", {"IMG", "/btvga", "vga.rom", "/err"}, ""},
        {"extract absent err", false, "plain", {"IMG", "/logo", "extract", "x.bmp", "/err"}, ""},
        {"extract absent legacy err", true, "plain", {"IMG", "/logo", "extract", "/err"}, ""},
        {"tophole absent err", false, "plain", {"IMG", "/TOPHOLE", "extract", "/err"}, ""},
        {"usage err", false, "demo", {"IMG", "/nosuch", "x", "/err"}, ""},
        {"missing image err", false, "demo", {"none.bin", "/vga", "vga.rom", "/err"}, ""},
        {"choice given", false, "demo", {"IMG", "--choice=1", "/vga", "extract", "out.rom"}, ""},
        {"no prompt name", false, "demo", {"IMG", "--no-prompt", "/fnt0", "extract", "/err"}, ""},
        {"help", false, "demo", {"--help"}, ""},
        {"stray argument", false, "demo", {"IMG", "/fnt1", "font.bin", "stray", "/vga", "vga.rom"}, ""},
        {"image missing", false, "demo", {"nothere.bin", "/d"}, ""},
        {"switch first", false, "demo", {"/d"}, ""},
        {"working file image", false, "demo", {"bios.rom", "/fnt1", "font.bin"}, ""},
    };
    return k;
}

std::string run_case(const GoldenCase& c) {
    e2e::Scratch dir;
    write_inputs(dir);
    dir.write("IMG.BIN", image_bytes(c.image));
    // The "working file image" case names this empty file as its image. It lies in every case's
    // folder, so it shows in the file lists of the other cases too unless a run removes it.
    dir.write("bios.rom", Bytes{});
    e2e::Invocation inv;
    inv.program = c.legacy ? ZARIG_LEGACY_BIN : ZARIG_BIN;
    inv.argv0 = c.legacy ? "zarig-legacy" : "zarig";
    // Just an argument that equals "IMG" as a whole is replaced; one that merely contains these
    // letters passes through unchanged.
    for (const std::string& a : c.args) inv.args.push_back(a == "IMG" ? "IMG.BIN" : a);
    inv.input = c.input;
    inv.cwd = dir.path;
    inv.env["_last"] = "IMG";
    const e2e::Output r = e2e::run(inv);

    std::ostringstream o;
    // The "=== " at the start of a line is what split_cases cuts at, so the header's form must
    // change in both places together.
    o << "=== " << c.label << "\ncode " << r.code << "\n--- out\n" << r.out << "\n--- err\n" << r.err << "\n";
    std::vector<std::string> files;
    // The walk doesn't descend into subfolders, so files a run left there would not be recorded.
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        if (e.is_regular_file()) files.push_back(e.path().filename().string());
    // Directory iteration has no defined order; without the sort the same files could give
    // different records.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
        const Bytes b = dir.read(f);
        // The hash is printed in hex, and the switch back to decimal matters for the next file's
        // size: 262144 would otherwise come out as 40000.
        o << "file " << f << " " << b.size() << " " << std::hex << fnv(b) << std::dec << "\n";
    }
    return o.str();
}

std::string golden_path() { return std::string(ZARIG_SOURCE_DIR) + "/tests/golden/runs.txt"; }

// Cuts the text before each line that begins with "=== ", leaving the line break with the earlier
// piece: "=== a\nx\n=== b\ny\n" gives "=== a\nx\n" and "=== b\ny\n". Text ahead of the first
// header is dropped, and text with no header gives an empty list.
std::vector<std::string> split_cases(const std::string& all) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = all.find("=== ", at)) != std::string::npos) {
        size_t next = all.find("\n=== ", at);
        out.push_back(all.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at));
        if (next == std::string::npos) break;
        // Steps over the line break to the next header, which the loop's find then meets at once.
        at = next + 1;
    }
    return out;
}

TEST(GoldenOutput, RunsMatchTheRecord) {
    std::string all;
    for (const GoldenCase& c : cases()) all += run_case(c);
    // The variable's presence decides, whatever its value. Recording ends in a skip, so that such
    // a run doesn't count as a passed comparison.
    if (std::getenv("ZARIG_GOLDEN_RECORD")) {
        // The temporary stream is flushed and closed at the end of this statement. Binary mode
        // here and in the read below keeps line ends as they are on Windows.
        std::ofstream(golden_path(), std::ios::binary) << all;
        GTEST_SKIP() << "recorded " << golden_path();
    }
    std::ifstream f(golden_path(), std::ios::binary);
    ASSERT_TRUE(f) << golden_path();
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string want((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::vector<std::string> got_cases = split_cases(all), want_cases = split_cases(want);
    // The loop below indexes both lists with one counter, so unequal counts must stop the test
    // here.
    ASSERT_EQ(got_cases.size(), want_cases.size());
    // Windows file names ignore letter case: there "_last" IMG plus ".bin" is the file IMG.BIN.
    const std::string case_blind = "=== switch first\n";
    bool skipped = false;
    for (size_t i = 0; i < got_cases.size(); ++i) {
        // Searching backwards from position 0 is a "starts with" test. The line break in
        // case_blind makes the whole label count, so a longer label with the same beginning isn't
        // skipped.
        if (e2e::windows_programs() && want_cases[i].rfind(case_blind, 0) == 0) {
            skipped = true;
            continue;
        }
        EXPECT_EQ(got_cases[i], want_cases[i]);
    }
    // The skip waits until after the loop so that the remaining cases are still compared; a
    // mismatch among them still fails the test.
    if (skipped) GTEST_SKIP() << "Windows: the case \"switch first\" finds IMG.BIN, file names ignoring letter case";
}

}  // namespace
