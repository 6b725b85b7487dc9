// The current edition's data: its usage pages, group table and command forms.
#include "cli/usage_lines.h"
#include "core/edition.h"
#include "core/switch_table.h"

namespace {

// The second text takes a character before the name string, so printing it needs two arguments
// where the first text needs one.
const UsageLine kSyntaxForm[] = {
    {5, "%s InputFile [/D|logo|vga....] [RomFile|Release|Extract][checksum]\n",
     "%c:\\...\\%s InputFile [/D|logo|vga....] [RomFile|Release|Extract][checksum]\n"},
};
// Kept as its own run because page one prints it between two shared runs: after the JPEG logos and
// before /rpb.
const UsageLine kGif[] = {
    {10, "/gif0-3 : Add GIF LOGO to System BIOS\n", nullptr},
};
const UsageLine kSecondPageMore[] = {
    {10, "/mpdrv      : Add TPM MP driver\n", nullptr},
    {10, "/madrv      : Add TPM MA driver\n", nullptr},
    {10, "/tcgsmi     : Add TCG 32 bit smi code\n", nullptr},
    {10, "/flshcode   : Add flash part code\n", nullptr},
    {10, "/NVPMU      : Add PMU ROM\n", nullptr},
    {10, "/BTMEM      : Add memsizing module in bootblock\n", nullptr},
    {10, "/HOLE0-7    : Add option ROM in hole\n", nullptr},
    {10, "/htinit     : Add AMD HT init module\n", nullptr},
};
const UsageLine kPe32[] = {
    {10, "/1pe32      : Add type 1 PE32 module in mainblock\n", nullptr},
    {10, "/1pe32b     : Add type 1 PE32 module in bootblock\n", nullptr},
    {10, "/2pe32      : Add type 2 PE32 module in mainblock\n", nullptr},
    {10, "/2pe32b     : Add type 2 PE32 module in bootblock\n", nullptr},
    {10, "/3pe32      : Add type 3 PE32 module in mainblock\n", nullptr},
    {10, "/3pe32b     : Add type 3 PE32 module in bootblock\n", nullptr},
    {10, "/4pe32      : Add type 4 PE32 module in mainblock\n", nullptr},
    {10, "/4pe32b     : Add type 4 PE32 module in bootblock\n", nullptr},
    {10, "/ACPIModule : Add ACPI module, such as SSDT module.\n", nullptr},
    {10, "/SMI32      : Add 32-bit SMI module.\n", nullptr},
    {10, "/SMIAP      : Add application SMI module.\n", nullptr},
};
const UsageLine kChecksum[] = {
    {10, "checksum    : Add checksum for Hole0~7 module at end of the hole.\n", nullptr},
};
// The first setting example is one command split over two lines, with a value for each of the nine
// parameters. The second leaves the static address, mask, gateway and proxy address empty between
// commas. The examples spell out the program name, so they must follow a change of the name in
// kZarigEdition.
const UsageLine kFourthPage[] = {
    {10, "/BOI UseDHCP Server_IP Static_IP Net_Mask Gate_Way DNS UseProxy \n", nullptr},
    {12, "Proxy_IP ProxyPort:  Setting Boot On Internet parameters.\n", nullptr},
    {10, "/BOI                :  Show the Boot On Internet parameters.\n", nullptr},
    {15, "Example 1 for setting the BOI parameters:\n", nullptr},
    {15, "zarig /boi 1 192.0.2.10 192.0.2.20 255.255.255.0 \n", nullptr},
    {19, "192.0.2.1 192.0.2.53 0 192.0.2.80 32896\n", nullptr},
    {15, "Example 2 for setting the BOI parameters:\n", nullptr},
    {15, "zarig /boi 1, 192.0.2.10, , , , 192.0.2.53 0, ,32896\n", nullptr},
    {15, "Example 3 for show the BOI parameters:\n", nullptr},
    {15, "zarig /boi\n", nullptr},
    {10, "/TopHole:address    : Add a module at fixed address.\n", nullptr},
    {15, "Example: zarig /TopHole:FFFD0000 xxx.bin \n", nullptr},
    {10, "/osb_logo_gui|osb_logo1-7_gui: Add GUI OSB LOGO BitMap to System BIOS\n", nullptr},
    {10, "/osb_bmp_gui|osb_bmp1-7_gui: Add GUI OSB CPU BitMap to System BIOS\n", nullptr},
    {10, "/tseg0-3   : Add TSEG0~3.bin to ROM\n", nullptr},
};

// The argument has to be the array itself: kPe32 gives 11 lines, while a pointer would still
// compile and give a wrong count.
#define LINES(a) UsageLines{a, static_cast<int>(sizeof a / sizeof a[0])}
// The shared runs are copied by value here, so they must already be initialised. Constant
// initialisers in their own source file ensure that; run-time ones would leave the order open.
const UsageLines kPage1[] = {kUsageSyntax, LINES(kSyntaxForm), kUsageSwitches, LINES(kGif), kUsageMoreSwitches};
const UsageLines kPage2[] = {kUsageSecondPage, LINES(kSecondPageMore)};
const UsageLines kPage3[] = {LINES(kPe32), kUsageKeywords, LINES(kChecksum)};
const UsageLines kPage4[] = {LINES(kFourthPage), kUsageExamples};
#undef LINES

#define PAGE(parts, wait) {parts, static_cast<int>(sizeof parts / sizeof parts[0]), wait}
// The last page alone has its wait flag off, as no page follows it. Adding a page also means
// raising the count of 4 in kZarigEdition.
const UsagePage kPages[] = {PAGE(kPage1, true), PAGE(kPage2, true), PAGE(kPage3, true), PAGE(kPage4, false)};
#undef PAGE

// The closing 0 marks the end, since the edition passes this list without a count. New switches go
// before it.
const int kOneArg[] = {kSwNcr, kSwAha, kSwLogo, kSwD, kSwCpucode, kSwEpa, kSwAcpi, kSwAcpitbl, kSwHpm, kSwHpc,
                       kSwBtvga, kSwBoi, 0};
// Differs from kOneArg only in leaving out kSwBtvga.
const int kTwoArg[] = {kSwNcr, kSwAha, kSwLogo, kSwD, kSwCpucode, kSwEpa, kSwAcpi, kSwAcpitbl, kSwHpm, kSwHpc,
                       kSwBoi, 0};

}  // namespace

const Edition kZarigEdition = {
    "zarig",
    "v1.98 [08/27/08]",
    kSwMax,
    {{0, 26, 0x4029},
     {27, 77, 0x4045},
     {80, 82, 0x407A},
     {83, 83, 0x4101},
     {84, 92, 0x40B0},
     {93, 93, 0x0000},
     {94, 97, 0x40BC},
     {98, 98, 0x40B9},
     {99, 106, 0x4046},
     {107, 114, 0x404E},
     {115, 118, 0x40CA},
     {0, -1, 0}},
    kPages,
    4,
    kOneArg,
    kTwoArg,
    /*dash_line=*/true,
    /*legacy_banner=*/false,
    /*failure_set=*/false,
    /*has_boi=*/true,
    /*has_tophole=*/true,
    /*pe32_checksum_flag=*/true,
    /*lh_any_method=*/false,
    /*pointer_on_request=*/false,
    /*ncpu_at_area_top=*/false,
    /*window_messages=*/false,
    /*earlier_memory_init=*/false,
    /*acpi_sdt_slots=*/true,
    /*removal_limit_from_pointer=*/false,
    /*adds_over_erased_only=*/false,
    "Enter an extract file Name: (%s) ",
    "\n[%s-%c] ROM extracted to \"%s\"\n",
    "[%s] ROM extracted to \"%s\" \n",
    /*extract_name_argument=*/true,
    /*extract_conversions=*/true,
    /*ncpu_release_erases=*/true,
    /*wrapped_24bit=*/true,
    /*acpi_appends_dsdt=*/true,
    "===============================================================================\n",
    /*listing_total_gap=*/false,
    /*listing_bootblock_parts=*/true,
    /*earlier_microcode_table=*/false,
};
