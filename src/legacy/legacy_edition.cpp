// The earlier edition's data: fewer switches, its own group table and two usage pages.
#include "cli/usage_lines.h"
#include "core/edition.h"
#include "core/switch_table.h"

namespace {

const UsageLine kSyntaxForm[] = {
    {5, "%s InputFile [/D|logo|vga....] [RomFile|Release|Extract]\n",
     "%c:\\...\\%s InputFile [/D|logo|vga....] [RomFile|Release|Extract]\n"},
};

// Counts come from sizeof, so LINES must be given the array itself and not a pointer; the counts
// then follow any change to the tables.
#define LINES(a) UsageLines{a, static_cast<int>(sizeof a / sizeof a[0])}
const UsageLines kPage1[] = {kUsageSyntax, LINES(kSyntaxForm), kUsageSwitches, kUsageMoreSwitches};
const UsageLines kPage2[] = {kUsageSecondPage, kUsageKeywords, kUsageExamples};
#undef LINES

#define PAGE(parts, wait) {parts, static_cast<int>(sizeof parts / sizeof parts[0]), wait}
// The Edition below passes the page count as a literal 2, so a page added here needs that number
// changed too.
const UsagePage kPages[] = {PAGE(kPage1, true), PAGE(kPage2, false)};
#undef PAGE

// No count travels with this list or the next, so the closing 0 must stay last. kSwBtvga is the
// one entry that kTwoArg lacks.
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
    /*adds_over_erased_only=*/true,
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
