// The earlier edition's data: fewer switches, its own group table and two usage pages.
#include "core/edition.h"
#include "core/switch_table.h"

namespace {

const UsageLine kPage1[] = {
    {0, "Syntax:\n", nullptr},
    {5, "%s InputFile [/other] [8000:0] [RomFile|Release|Extract]\n",
     "%c:\\...\\%s InputFile [/other] [8000:0] [RomFile|Release|Extract]\n"},
    {5, "%s InputFile [/D|logo|vga....] [RomFile|Release|Extract]\n",
     "%c:\\...\\%s InputFile [/D|logo|vga....] [RomFile|Release|Extract]\n"},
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
    {10, "/rpb        : Add RPB ROM to System BIOS\n", nullptr},
    {10, "/ver        : Add version table of source code to System BIOS\n", nullptr},
    {10, "/jpeg_eng   : Add JPEG engine to System BIOS\n", nullptr},
    {10, "/nc_cpucode : Add non-compress cpu code\n", nullptr},
};

const UsageLine kPage2[] = {
    {10, "/srom0-4    : Add software ROM\n", nullptr},
    {10, "/setup0-1   : Add setup ROM\n", nullptr},
    {10, "/biosf0-9   : Add BIOS feature ROM\n", nullptr},
    {10, "/GV3        : Add GV3 ROM\n", nullptr},
    {10, "/CALS       : Calculate ROM Compress size but not add ROM in BIN file\n", nullptr},
    {10, "/efi0-9     : Add EFI feature ROM\n", nullptr},
    {10, "/minit      : Add Intel memory module\n", nullptr},
    {10, "/NVMM       : Add nVIDIA memory module\n", nullptr},
    {10, "RomFile     : File name of option ROM to add-in\n", nullptr},
    {10, "noreserve   : No reserve system color for BMP logo\n", nullptr},
    {10, "Release     : Release option ROM in current system BIOS\n", nullptr},
    {10, "Extract     : Extract option ROM to File in current system BIOS\n", nullptr},
    {22, "<<< Examples >>>\n", nullptr},
    {12, "%s 6a69s000.bin /D\n", "%c:\\...\\%s 6a69s000.bin /D\n"},
    {12, "%s 6a69s000.bin /VGA filename\n", "%c:\\...\\%s 6a69s000.bin /VGA filename\n"},
    {12, "%s 6a69s000.bin /VGA filename /ERR", "%c:\\...\\%s 6a69s000.bin /VGA filename /ERR\n"},
};

#define PAGE(lines, wait) {lines, static_cast<int>(sizeof lines / sizeof lines[0]), wait}
const UsagePage kPages[] = {PAGE(kPage1, true), PAGE(kPage2, false)};
#undef PAGE

const int kOneArg[] = {kSwNcr, kSwAha, kSwLogo, kSwD, kSwCpucode, kSwEpa, kSwAcpi, kSwAcpitbl, kSwHpm, kSwHpc,
                       kSwBtvga, 0};
const int kTwoArg[] = {kSwNcr, kSwAha, kSwLogo, kSwD, kSwCpucode, kSwEpa, kSwAcpi, kSwAcpitbl, kSwHpm, kSwHpc, 0};

}  // namespace

const Edition kLegacyEdition = {
    "zarig-legacy",
    "V1.55 [10/12/05 Release]",
    kSwEfi9,
    {{0, 26, 0x4029}, {27, 73, 0x4045}, {74, 74, 0x4101}, {75, 81, 0x40B0}, {0, -1, 0}},
    kPages,
    2,
    kOneArg,
    kTwoArg,
    /*dash_line=*/false,
    /*legacy_banner=*/true,
    /*failure_set=*/true,
    /*has_boi=*/false,
    /*has_tophole=*/false,
    /*pe32_checksum_flag=*/false,
    /*lh_any_method=*/true,
    /*pointer_on_request=*/true,
    /*ncpu_at_area_top=*/true,
    /*window_messages=*/true,
    /*earlier_memory_init=*/true,
    /*acpi_sdt_slots=*/false,
    /*removal_limit_from_pointer=*/true,
    "Enter an extract file Name :(%s) ",
    "[%s-%c] ROM is extracted to %s\n",
    "[%s] ROM is extracted to %s",
    /*extract_name_argument=*/false,
    /*extract_conversions=*/false,
    /*ncpu_release_erases=*/false,
    /*wrapped_24bit=*/false,
    /*acpi_appends_dsdt=*/false,
    "================================================================================",
    /*listing_total_gap=*/true,
    /*listing_bootblock_parts=*/false,
    /*earlier_microcode_table=*/true,
};
