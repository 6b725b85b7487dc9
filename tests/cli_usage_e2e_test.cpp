// The usage text of both programs, byte for byte, as a piped console shows it.
#include <gtest/gtest.h>

#include <string>

#include "e2e_util.h"

namespace {

const char kDashes[] = "----------------------------------\n";
// This prompt is part of the captured output, so the expected text carries it between pages. The
// keys sent as input are not echoed and appear nowhere in it.
const char kPageEnd[] = "  - Page - [Press any key....]\n";
// The second page of both editions starts with these lines.
const char kPage2Start[] =
    "          /srom0-4    : Add software ROM\n"
    "          /setup0-1   : Add setup ROM\n"
    "          /biosf0-9   : Add BIOS feature ROM\n"
    "          /GV3        : Add GV3 ROM\n"
    "          /CALS       : Calculate ROM Compress size but not add ROM in BIN file\n"
    "          /efi0-9     : Add EFI feature ROM\n"
    "          /minit      : Add Intel memory module\n"
    "          /NVMM       : Add nVIDIA memory module\n";

// The two syntax lines that open the usage text in both editions. Only the second differs by
// edition: the legacy program does not offer [checksum].
std::string syntax(const std::string& name, bool legacy) {
    std::string s = "Syntax:\n";
    s += "     " + name + " InputFile [/other] [8000:0] [RomFile|Release|Extract]\n";
    s += "     " + name + " InputFile [/D|logo|vga....] [RomFile|Release|Extract]" + (legacy ? "" : "[checksum]") + "\n";
    return s;
}

// The rest of the first page, shared by both editions. The caller adds kPageEnd, since the page
// ends at the same place in each.
std::string page1_body(bool legacy) {
    std::string s =
        "          InputFile   : System BIOS to be added with Option ROMs\n"
        "          /D          : For display all combined ROMs informations in BIOS\n"
        "          /epa|epa1-7 : Add EPA LOGO BitMap to System BIOS\n"
        "          /logo|logo1-7: Add OEM LOGO BitMap to System BIOS\n"
        "          /osb_logo|osb_logo1-7: Add OSB LOGO BitMap to System BIOS\n"
        "          /osb_bmp|osb_bmp1-7: Add OSB CPU BitMap to System BIOS\n"
        "          /oem0-7     : Add special OEM ROM to System BIOS\n"
        "          /err        : Return error code after executed\n"
        "          /btvga      : Add VGA ROM to Boot Rom Block Area.\n"
        // 80 columns without a line end: the console continues on the next row.
        "          /isa        : Add ISA BIOS ROM to System BIOS.(/isa Filename [xxxx:0])\n"
        "          /vga, /logo, /pci, /vlkflash, /cpucode, /epa, /acpitbl, /vsa, /hpm\n"
        "          /hpc, /fnt0 - 5, /ros, /nnoprom, /mib, /group0-5, /NoCompress\n"
        "          /jpeg|jpeg1-3: Add JPEG LOGO to System BIOS\n";
    // The GIF line is the one entry of this page that the legacy edition lacks, so it is added
    // between the two shared parts to keep the printed order.
    if (!legacy) s += "          /gif0-3 : Add GIF LOGO to System BIOS\n";
    s += "          /rpb        : Add RPB ROM to System BIOS\n"
         "          /ver        : Add version table of source code to System BIOS\n"
         "          /jpeg_eng   : Add JPEG engine to System BIOS\n"
         "          /nc_cpucode : Add non-compress cpu code\n";
    return s;
}

// The closing lines of the usage text. With long_form the last line ends in a newline, and without
// it the output stops right after /ERR. The tests pass true where the program shortened its name
// and false where the name shows as typed.
std::string examples(const std::string& name, bool long_form) {
    return "                      <<< Examples >>>\n"
           "            " + name + " 6a69s000.bin /D\n"
           "            " + name + " 6a69s000.bin /VGA filename\n"
           "            " + name + " 6a69s000.bin /VGA filename /ERR" + (long_form ? "\n" : "");
}

// Joins four pages with three prompts between them; the last page has no prompt after it. The
// opening dashes are not included, so callers put kDashes in front.
std::string zarig_usage(const std::string& name, bool long_form) {
    std::string s = syntax(name, false) + page1_body(false) + kPageEnd;
    s += kPage2Start;
    s += "          /mpdrv      : Add TPM MP driver\n"
         "          /madrv      : Add TPM MA driver\n"
         "          /tcgsmi     : Add TCG 32 bit smi code\n"
         "          /flshcode   : Add flash part code\n"
         "          /NVPMU      : Add PMU ROM\n"
         "          /BTMEM      : Add memsizing module in bootblock\n"
         "          /HOLE0-7    : Add option ROM in hole\n"
         "          /htinit     : Add AMD HT init module\n";
    s += kPageEnd;
    s += "          /1pe32      : Add type 1 PE32 module in mainblock\n"
         "          /1pe32b     : Add type 1 PE32 module in bootblock\n"
         "          /2pe32      : Add type 2 PE32 module in mainblock\n"
         "          /2pe32b     : Add type 2 PE32 module in bootblock\n"
         "          /3pe32      : Add type 3 PE32 module in mainblock\n"
         "          /3pe32b     : Add type 3 PE32 module in bootblock\n"
         "          /4pe32      : Add type 4 PE32 module in mainblock\n"
         "          /4pe32b     : Add type 4 PE32 module in bootblock\n"
         "          /ACPIModule : Add ACPI module, such as SSDT module.\n"
         "          /SMI32      : Add 32-bit SMI module.\n"
         "          /SMIAP      : Add application SMI module.\n"
         "          RomFile     : File name of option ROM to add-in\n"
         "          noreserve   : No reserve system color for BMP logo\n"
         "          Release     : Release option ROM in current system BIOS\n"
         "          Extract     : Extract option ROM to File in current system BIOS\n"
         "          checksum    : Add checksum for Hole0~7 module at end of the hole.\n";
    s += kPageEnd;
    // The Boot On Internet and TopHole examples print the literal word zarig whatever name the
    // program was started under. Only the syntax lines and the closing examples follow the name
    // parameter.
    s += "          /BOI UseDHCP Server_IP Static_IP Net_Mask Gate_Way DNS UseProxy \n"
         "            Proxy_IP ProxyPort:  Setting Boot On Internet parameters.\n"
         "          /BOI                :  Show the Boot On Internet parameters.\n"
         "               Example 1 for setting the BOI parameters:\n"
         "               zarig /boi 1 192.0.2.10 192.0.2.20 255.255.255.0 \n"
         "                   192.0.2.1 192.0.2.53 0 192.0.2.80 32896\n"
         "               Example 2 for setting the BOI parameters:\n"
         "               zarig /boi 1, 192.0.2.10, , , , 192.0.2.53 0, ,32896\n"
         "               Example 3 for show the BOI parameters:\n"
         "               zarig /boi\n"
         "          /TopHole:address    : Add a module at fixed address.\n"
         "               Example: zarig /TopHole:FFFD0000 xxx.bin \n"
         "          /osb_logo_gui|osb_logo1-7_gui: Add GUI OSB LOGO BitMap to System BIOS\n"
         "          /osb_bmp_gui|osb_bmp1-7_gui: Add GUI OSB CPU BitMap to System BIOS\n"
         "          /tseg0-3   : Add TSEG0~3.bin to ROM\n";
    s += examples(name, long_form);
    return s;
}

// Two pages with a single prompt between them. The second page goes from the shared kPage2Start
// lines straight to the RomFile notes, without the switches that zarig_usage lists in between.
std::string legacy_usage(const std::string& name, bool long_form) {
    std::string s = syntax(name, true) + page1_body(true) + kPageEnd;
    s += kPage2Start;
    s += "          RomFile     : File name of option ROM to add-in\n"
         "          noreserve   : No reserve system color for BMP logo\n"
         "          Release     : Release option ROM in current system BIOS\n"
         "          Extract     : Extract option ROM to File in current system BIOS\n";
    s += examples(name, long_form);
    return s;
}

// argv0 is given apart from the program to run, so a test can present any invocation name, even a
// Windows path, without a file of that name.
e2e::Output run_zarig(const std::string& argv0, std::vector<std::string> args, const std::string& input) {
    e2e::Invocation inv;
    inv.program = ZARIG_BIN;
    inv.argv0 = argv0;
    inv.args = std::move(args);
    inv.input = input;
    return e2e::run(inv);
}

}  // namespace

// Three keys answer the three prompts. The comparison covers the whole output, so a missing page
// or a stray character fails it.
TEST(CliUsage, ZarigAloneShowsFourPagesAfterThreeKeys) {
    e2e::Output o = run_zarig("zarig", {}, "abc");
    EXPECT_EQ(o.out, kDashes + zarig_usage("zarig", false));
    EXPECT_EQ(o.code, 0);
}

// With no input at all the prompts still appear and each page still follows, so the output equals
// that of the run with three keys.
TEST(CliUsage, EndOfInputDoesNotHang) {
    e2e::Output o = run_zarig("zarig", {}, "");
    EXPECT_EQ(o.out, kDashes + zarig_usage("zarig", false));
    EXPECT_EQ(o.code, 0);
}

// The listing form's syntax line no longer fits 80 columns with a longer name:
// the console continues it on the next row.
std::string wrapped(std::string usage, const std::string& name) {
    // Without the name this line has 69 characters. "zarig" makes 74 and fits, while
    // "/:\...\zarig" makes 81, so only the closing bracket moves to the next row. The break goes
    // in 80 characters after the line's start with no check of its length, so call this only for
    // names that push the line past 80. Usage text without this line comes back unchanged.
    const std::string line = "     " + name + " InputFile [/D|logo|vga....] [RomFile|Release|Extract][checksum]";
    size_t at = usage.find(line);
    if (at != std::string::npos) usage.insert(at + 80, "\n");
    return usage;
}

// Each name here needs wrapped() for the listing line. The first syntax line is 15 characters
// shorter at the same name, so even the longest name shown, at 18 characters, leaves it at 77
// columns and unbroken.
TEST(CliUsage, LongInvocationNameIsShortened) {
    e2e::Output o = run_zarig("C:\\tools\\bios\\zarig.exe", {}, "xyz");
    // A path of 23 characters is cut to its first character, then ":\...\" and the file name. The
    // shortened form also brings the final newline, hence true for long_form.
    EXPECT_EQ(o.out, kDashes + wrapped(zarig_usage("C:\\...\\zarig.exe", true), "C:\\...\\zarig.exe"));
    // Nineteen characters still show as typed.
    e2e::Output shortname = run_zarig("C:\\tools\\zarig.exe", {}, "xyz");
    // This path shows whole, so long_form is false and no newline ends the text. The listing line
    // still wraps, at 87 columns.
    EXPECT_EQ(shortname.out,
              kDashes + wrapped(zarig_usage("C:\\tools\\zarig.exe", false), "C:\\tools\\zarig.exe"));
    // A POSIX path shows the program's own name, from after its last slash.
    e2e::Output posix = run_zarig("/opt/tools/bios/build/zarig", {}, "xyz");
    // The first character of the path stands where a drive letter would, which is why a slash
    // comes before the colon.
    EXPECT_EQ(posix.out, kDashes + wrapped(zarig_usage("/:\\...\\zarig", true), "/:\\...\\zarig"));
    e2e::Output mixed = run_zarig("D:\\bios/tools\\v2/zarig.exe", {}, "xyz");
    // Both kinds of separator occur in this path. The name shown starts after the last one, here a
    // slash, although a backslash comes earlier.
    EXPECT_EQ(mixed.out, kDashes + wrapped(zarig_usage("D:\\...\\zarig.exe", true), "D:\\...\\zarig.exe"));
}

TEST(CliUsage, HelpShowsTheUsagePagesAndVersionNamesTheProgram) {
    const std::string usage = kDashes + zarig_usage("zarig", false);
    for (const char* help : {"--help", "-h"}) {
        e2e::Output o = run_zarig("zarig", {help}, "abc");
        ASSERT_EQ(o.out.substr(0, usage.size()), usage) << help;
        // Then the long options, in this order, each on a row of its own.
        size_t at = usage.size();
        for (const char* opt : {"\n  --verify IMAGE ", "\n  --json ", "\n  --no-prompt ", "\n  --choice=SLOT ",
                                "\n  --name=FILE ", "\n  --version ", "\n  --help "}) {
            const size_t found = o.out.find(opt, at);
            EXPECT_NE(found, std::string::npos) << help << ": " << opt;
            if (found != std::string::npos) at = found + 1;
        }
        size_t row = 0;
        for (size_t i = usage.size(); i < o.out.size(); ++i, ++row)
            if (o.out[i] == '\n') row = static_cast<size_t>(-1);
            else EXPECT_LT(row, 80u) << help << ": a row wraps";
        EXPECT_EQ(o.code, 0) << help;
    }
    e2e::Output version = run_zarig("zarig", {"--version"}, "");
    EXPECT_EQ(version.out, "zarig v1.98 [08/27/08]\n");
    EXPECT_EQ(version.code, 0);
    e2e::Invocation inv;
    inv.program = ZARIG_LEGACY_BIN;
    inv.argv0 = "zarig-legacy";
    inv.args = {"--version"};
    e2e::Output legacy = e2e::run(inv);
    EXPECT_EQ(legacy.out, "zarig-legacy V1.55 [10/12/05 Release]\n");
    EXPECT_EQ(legacy.code, 0);
}

TEST(CliUsage, LegacyShowsBannerAndTwoPages) {
    e2e::Invocation inv;
    inv.program = ZARIG_LEGACY_BIN;
    inv.argv0 = "zarig-legacy";
    // One key is enough, as this edition has one prompt.
    inv.input = "k";
    e2e::Output o = e2e::run(inv);
    const std::string banner = "zarig-legacy V1.55 [10/12/05 Release] ";
    // Only the start of the banner line is compared; what follows the bracket on that line is left
    // open. The assertion stops the test early, so the text after the line is not compared when
    // the banner itself is wrong.
    ASSERT_EQ(o.out.compare(0, banner.size(), banner), 0) << o.out;
    size_t eol = o.out.find('\n');
    // Without this check a missing newline would give npos, and npos + 1 wraps to 0, so the whole
    // output would be compared as if it were the usage text.
    ASSERT_NE(eol, std::string::npos);
    EXPECT_EQ(o.out.substr(eol + 1), legacy_usage("zarig-legacy", false));
    EXPECT_EQ(o.code, 0);
}
