/*
 * Holds the usage text as tables of lines, grouped into blocks from which pages are put together.
 * Each line has an indent, a text and a second text for the long form of the program's name.
 * print_usage prints a line with a null second text as it stands; otherwise it uses one of the two
 * as a format, passing the name to the first, and a character and the name to the second. A line
 * that shows the name therefore needs both texts, with their placeholders in that order.
 */
#include "cli/usage_lines.h"

namespace {

// The syntax heading and its first form.
const UsageLine kSyntax[] = {
    {0, "Syntax:\n", nullptr},
    {5, "%s InputFile [/other] [8000:0] [RomFile|Release|Extract]\n",
     "%c:\\...\\%s InputFile [/other] [8000:0] [RomFile|Release|Extract]\n"},
};

// The first page's switches up to the JPEG logos.
const UsageLine kSwitches[] = {
    {10, "InputFile   : System BIOS to be added with Option ROMs\n", nullptr},
    {10, "/D          : For display all combined ROMs informations in BIOS\n", nullptr},
    {10, "/epa|epa1-7 : Add EPA LOGO BitMap to System BIOS\n", nullptr},
    {10, "/logo|logo1-7: Add OEM LOGO BitMap to System BIOS\n", nullptr},
    {10, "/osb_logo|osb_logo1-7: Add OSB LOGO BitMap to System BIOS\n", nullptr},
    {10, "/osb_bmp|osb_bmp1-7: Add OSB CPU BitMap to System BIOS\n", nullptr},
    {10, "/oem0-7     : Add special OEM ROM to System BIOS\n", nullptr},
    {10, "/err        : Return error code after executed\n", nullptr},
    {10, "/btvga      : Add VGA ROM to Boot Rom Block Area.\n", nullptr},
    {10, "/isa        : Add ISA BIOS ROM to System BIOS.(/isa Filename [xxxx:0])", nullptr},
    {10, "/vga, /logo, /pci, /vlkflash, /cpucode, /epa, /acpitbl, /vsa, /hpm\n", nullptr},
    {10, "/hpc, /fnt0 - 5, /ros, /nnoprom, /mib, /group0-5, /NoCompress\n", nullptr},
    {10, "/jpeg|jpeg1-3: Add JPEG LOGO to System BIOS\n", nullptr},
};

// The first page's last switches.
const UsageLine kMoreSwitches[] = {
    {10, "/rpb        : Add RPB ROM to System BIOS\n", nullptr},
    {10, "/ver        : Add version table of source code to System BIOS\n", nullptr},
    {10, "/jpeg_eng   : Add JPEG engine to System BIOS\n", nullptr},
    {10, "/nc_cpucode : Add non-compress cpu code\n", nullptr},
};

// The second page's switches both editions know.
const UsageLine kSecondPage[] = {
    {10, "/srom0-4    : Add software ROM\n", nullptr},
    {10, "/setup0-1   : Add setup ROM\n", nullptr},
    {10, "/biosf0-9   : Add BIOS feature ROM\n", nullptr},
    {10, "/GV3        : Add GV3 ROM\n", nullptr},
    {10, "/CALS       : Calculate ROM Compress size but not add ROM in BIN file\n", nullptr},
    {10, "/efi0-9     : Add EFI feature ROM\n", nullptr},
    {10, "/minit      : Add Intel memory module\n", nullptr},
    {10, "/NVMM       : Add nVIDIA memory module\n", nullptr},
};

// What may follow a switch.
const UsageLine kKeywords[] = {
    {10, "RomFile     : File name of option ROM to add-in\n", nullptr},
    {10, "noreserve   : No reserve system color for BMP logo\n", nullptr},
    {10, "Release     : Release option ROM in current system BIOS\n", nullptr},
    {10, "Extract     : Extract option ROM to File in current system BIOS\n", nullptr},
};

// The closing examples.
const UsageLine kExamples[] = {
    {22, "<<< Examples >>>\n", nullptr},
    {12, "%s 6a69s000.bin /D\n", "%c:\\...\\%s 6a69s000.bin /D\n"},
    {12, "%s 6a69s000.bin /VGA filename\n", "%c:\\...\\%s 6a69s000.bin /VGA filename\n"},
    {12, "%s 6a69s000.bin /VGA filename /ERR", "%c:\\...\\%s 6a69s000.bin /VGA filename /ERR\n"},
};

// Takes the count from the array itself, so a row added to a table is counted without another
// edit: the four rows of kKeywords give 4. The argument must be a true array, because sizeof on a
// pointer would give a wrong count.
#define LINES(a) UsageLines{a, static_cast<int>(sizeof a / sizeof a[0])}

}  // namespace

// The tables live for the whole program, so a block can refer to its rows from outside the unnamed
// namespace.
const UsageLines kUsageSyntax = LINES(kSyntax);
const UsageLines kUsageSwitches = LINES(kSwitches);
const UsageLines kUsageMoreSwitches = LINES(kMoreSwitches);
const UsageLines kUsageSecondPage = LINES(kSecondPage);
// No row here has a second text, so none goes through formatting.
const UsageLines kUsageKeywords = LINES(kKeywords);
// For the name "tool" the first command reads "tool 6a69s000.bin /D"; for a long name on drive C
// it reads "C:\...\tool 6a69s000.bin /D".
const UsageLines kUsageExamples = LINES(kExamples);
