#include "core/switch_table.h"

#include <cstdio>

#include "core/edition.h"
#include "core/module_types.h"
#include "platform/text.h"

namespace {

const SwitchEntry kSwitches[] = {
    {"/vga", 1, "4080:0", "VGA", 16, SwitchKind::vga_rom, 0},
    {"/ncr", 2, "4086:0", "", 16, SwitchKind::pci_rom, 0},
    {"/aha", 3, "4086:0", "", 16, SwitchKind::pci_rom, 0},
    {"/other", 4, nullptr, "Other", 16, SwitchKind::other, 0},
    {"/logo", 5, "4000:0", "Logo", 16, SwitchKind::logo, kSwNoReserve | kSwBitmapBack},
    {"/d", 7, nullptr, "D", 16, SwitchKind::listing, 0},
    {"/cpucode", 8, "4001:0", "CPUCODE", 16, SwitchKind::microcode, 0},
    {"/epa", 9, "4002:0", "EPA", 16, SwitchKind::epa, kSwPartScreen | kSwBitmapBack},
    {"/acpi", 10, "4003:0", "ACPI", 16, SwitchKind::acpi_tables, 0},
    {"/acpitbl", 11, "4003:0", "ACPI", 16, SwitchKind::acpi_tables, 0},
    {"/vsa", 12, "4004:0", "VSA", 16, SwitchKind::module, 0},
    {"/pci", 13, "4086:0", "PCI", 16, SwitchKind::pci_rom, 0},
    {"/hpm", 14, "4005:0", "HPM", 16, SwitchKind::module, 0},
    {"/hpc", 15, "4006:0", "HPC", 16, SwitchKind::module, 0},
    {"/vrs", 16, "4007:0", "VRS", 16, SwitchKind::module, 0},
    {"/isa", 17, "40A0:0", "ISA", 16, SwitchKind::isa_rom, 0},
    {"/fnt0", 18, "4008:0", "FNT0", 16, SwitchKind::module, 0},
    {"/fnt1", 19, "4009:0", "FNT1", 16, SwitchKind::module, 0},
    {"/fnt2", 20, "400a:0", "FNT2", 16, SwitchKind::module, 0},
    {"/fnt3", 21, "400b:0", "FNT3", 16, SwitchKind::module, 0},
    {"/fnt4", 22, "400c:0", "FNT4", 16, SwitchKind::module, 0},
    {"/fnt5", 23, "400d:0", "FNT5", 16, SwitchKind::module, 0},
    {"/ygroup", 24, "400e:0", "YGROUP", 16, SwitchKind::module, 0},
    {"/mib", 25, "400f:0", "MIB", 16, SwitchKind::mib, 0},
    {"/epa1", 26, "4010:0", "EPA1", 16, SwitchKind::epa, kSwPartScreen},
    {"/logo1", 27, "4011:0", "LOGO1", 16, SwitchKind::logo, kSwNoReserve},
    {"/oem0", 28, "4012:0", "OEM0", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/oem1", 29, "4013:0", "OEM1", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/oem2", 30, "4014:0", "OEM2", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/oem3", 31, "4015:0", "OEM3", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/oem4", 32, "4016:0", "OEM4", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/oem5", 33, "4017:0", "OEM5", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/oem6", 34, "4018:0", "OEM6", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/oem7", 35, "4019:0", "OEM7", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/xgroup", 36, "407F:0", "XGROUP", 16, SwitchKind::module, 0},
    {"/btvga", 37, nullptr, "", 16, SwitchKind::btvga, 0},
    {"/epa2", 38, "401a:0", "EPA2", 16, SwitchKind::epa, kSwPartScreen},
    {"/epa3", 39, "401b:0", "EPA3", 16, SwitchKind::epa, kSwPartScreen},
    {"/epa4", 40, "401c:0", "EPA4", 16, SwitchKind::epa, kSwPartScreen},
    {"/epa5", 41, "401d:0", "EPA5", 16, SwitchKind::epa, kSwPartScreen},
    {"/epa6", 42, "401e:0", "EPA6", 16, SwitchKind::epa, kSwPartScreen},
    {"/epa7", 43, "401f:0", "EPA7", 16, SwitchKind::epa, kSwPartScreen},
    {"/logo2", 44, "4020:0", "Logo2", 16, SwitchKind::logo, kSwNoReserve | kSwPartScreen},
    {"/logo3", 45, "4021:0", "Logo3", 16, SwitchKind::logo, kSwNoReserve | kSwPartScreen},
    {"/logo4", 46, "4022:0", "Logo4", 16, SwitchKind::logo, kSwNoReserve | kSwPartScreen},
    {"/logo5", 47, "4023:0", "Logo5", 16, SwitchKind::logo, kSwNoReserve | kSwPartScreen},
    {"/logo6", 48, "4024:0", "Logo6", 16, SwitchKind::logo, kSwNoReserve | kSwPartScreen},
    {"/logo7", 49, "4025:0", "Logo7", 16, SwitchKind::logo, kSwNoReserve},
    {"/vlkflash", 50, "4026:0", "Flash ROM", 16, SwitchKind::flash, 0},
    {"/nnoprom", 51, "4027:0", "NNOPROM", 16, SwitchKind::module, 0},
    {"/ros", 52, "4028:0", "ROS", 16, SwitchKind::module, 0},
    {"/group", 53, nullptr, "GROUP", 16, SwitchKind::group, 0},
    {"/NoCompress", 54, "4045:0", "NoCompress", 16, SwitchKind::nocompress, 0},
    {"/OSB_LOGO", 55, "4046:0", "OsbLogo", 16, SwitchKind::osb_logo, 0},
    {"/OSB_BMP", 56, "404E:0", "OsbBmp", 16, SwitchKind::osb_bmp, kSwNoReserve | kSwOsbNumbers},
    {"/OSB_BMP1", 57, "404F:0", "OsbBmp1", 16, SwitchKind::osb_bmp, kSwNoReserve | kSwOsbNumbers},
    {"/OSB_BMP2", 58, "4050:0", "OsbBmp2", 16, SwitchKind::osb_bmp, kSwNoReserve | kSwOsbNumbers},
    {"/OSB_BMP3", 59, "4051:0", "OsbBmp3", 16, SwitchKind::osb_bmp, kSwNoReserve | kSwOsbNumbers},
    {"/OSB_BMP4", 60, "4052:0", "OsbBmp4", 16, SwitchKind::osb_bmp, kSwNoReserve | kSwOsbNumbers},
    {"/OSB_BMP5", 61, "4053:0", "OsbBmp5", 16, SwitchKind::osb_bmp, kSwNoReserve | kSwOsbNumbers},
    {"/OSB_BMP6", 62, "4054:0", "OsbBmp6", 16, SwitchKind::osb_bmp, kSwNoReserve | kSwOsbNumbers},
    {"/OSB_BMP7", 63, "4055:0", "OsbBmp7", 16, SwitchKind::osb_bmp, kSwNoReserve | kSwOsbNumbers},
    {"/OSB_LOGO1", 64, "4047:0", "OsbLogo1", 16, SwitchKind::osb_logo, kSwNoReserve},
    {"/OSB_LOGO2", 65, "4048:0", "OsbLogo2", 16, SwitchKind::osb_logo, kSwNoReserve},
    {"/OSB_LOGO3", 66, "4049:0", "OsbLogo3", 16, SwitchKind::osb_logo, kSwNoReserve},
    {"/OSB_LOGO4", 67, "404A:0", "OsbLogo4", 16, SwitchKind::osb_logo, kSwNoReserve},
    {"/OSB_LOGO5", 68, "404B:0", "OsbLogo5", 16, SwitchKind::osb_logo, kSwNoReserve},
    {"/OSB_LOGO6", 69, "404C:0", "OsbLogo6", 16, SwitchKind::osb_logo, kSwNoReserve},
    {"/OSB_LOGO7", 70, "404D:0", "OsbLogo7", 16, SwitchKind::osb_logo, kSwNoReserve},
    {"/NC_CPUCODE", 71, "4056:0", "NC_CPUCODE", 16, SwitchKind::ncpu, 0},
    {"/JPEG", 72, "4057:0", "Jpeg", 16, SwitchKind::jpeg, 0},
    {"/JPEG1", 73, "4058:0", "Jpeg1", 16, SwitchKind::jpeg, 0},
    {"/JPEG2", 74, "4059:0", "Jpeg2", 16, SwitchKind::jpeg, 0},
    {"/JPEG3", 75, "405A:0", "Jpeg3", 16, SwitchKind::jpeg, 0},
    {"/RPB", 76, "405B:0", "RPB", 16, SwitchKind::module, 0},
    {"/VER", 77, "4101:0", "VER", 16, SwitchKind::module, 0},
    {"/JPEG_ENG", 78, "405C:0", "JPEG_ENG", 16, SwitchKind::module, 0},
    {"/SROM0", 79, "40b0:0", "SROM0", 16, SwitchKind::module, 0},
    {"/SROM1", 80, "40b1:0", "SROM1", 16, SwitchKind::module, 0},
    {"/SROM2", 81, "40b2:0", "SROM2", 16, SwitchKind::module, 0},
    {"/SROM3", 82, "40b3:0", "SROM3", 16, SwitchKind::module, 0},
    {"/SROM4", 83, "40b4:0", "SROM4", 16, SwitchKind::module, 0},
    {"/SETUP0", 84, "40b5:0", "SETUP0", 16, SwitchKind::module, 0},
    {"/SETUP1", 85, "40b6:0", "SETUP1", 16, SwitchKind::module, 0},
    {"/BIOSF0", 86, "405D:0", "BIOSF0", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/BIOSF1", 87, "405E:0", "BIOSF1", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/BIOSF2", 88, "405F:0", "BIOSF2", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/BIOSF3", 89, "4060:0", "BIOSF3", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/BIOSF4", 90, "4061:0", "BIOSF4", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/BIOSF5", 91, "4062:0", "BIOSF5", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/BIOSF6", 92, "4063:0", "BIOSF6", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/BIOSF7", 93, "4064:0", "BIOSF7", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/BIOSF8", 94, "4065:0", "BIOSF8", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/BIOSF9", 95, "4066:0", "BIOSF9", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/GV3", 96, "4067:0", "GV3", 16, SwitchKind::module, 0},
    {"/NVMM", 97, nullptr, "NVMM", 16, SwitchKind::chipset, 0},
    {"/CALS", 98, "4068:0", "CALS", 16, SwitchKind::size_probe, 0},
    {"/MINIT", 99, "4069:0", "MINIT", 16, SwitchKind::pe32_main, 0},
    {"/EFI0", 100, "406A:0", "EFI0", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/EFI1", 101, "406B:0", "EFI1", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/EFI2", 102, "406C:0", "EFI2", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/EFI3", 103, "406D:0", "EFI3", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/EFI4", 104, "406E:0", "EFI4", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/EFI5", 105, "406F:0", "EFI5", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/EFI6", 106, "4070:0", "EFI6", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/EFI7", 107, "4071:0", "EFI7", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/EFI8", 108, "4072:0", "EFI8", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/EFI9", 109, "4073:0", "EFI9", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/MPDRV", 110, "4074:0", "MPDRV", 16, SwitchKind::module, 0},
    {"/MADRV", 111, "4075:0", "MADRV", 16, SwitchKind::module, 0},
    {"/TCGSMI", 112, "4076:0", "TCGSMI", 16, SwitchKind::module, 0},
    {"/FLSHCODE", 113, "4077:0", "FLSHCODE", 16, SwitchKind::module, 0},
    {"/NVPMU", 116, nullptr, "NVPMU", 16, SwitchKind::chipset, 0},
    {"/BTMEM", 117, "3010:0", "BTMEM", 16, SwitchKind::arena, 0},
    {"/HOLE0", 118, "4090:0", "HOLE0", 16, SwitchKind::hole, 0},
    {"/HOLE1", 119, "4091:0", "HOLE1", 16, SwitchKind::hole, 0},
    {"/HOLE2", 120, "4092:0", "HOLE2", 16, SwitchKind::hole, 0},
    {"/HOLE3", 121, "4093:0", "HOLE3", 16, SwitchKind::hole, 0},
    {"/HOLE4", 122, "4094:0", "HOLE4", 16, SwitchKind::hole, 0},
    {"/HOLE5", 123, "4095:0", "HOLE5", 16, SwitchKind::hole, 0},
    {"/HOLE6", 124, "4096:0", "HOLE6", 16, SwitchKind::hole, 0},
    {"/HOLE7", 125, "4097:0", "HOLE7", 16, SwitchKind::hole, 0},
    {"/HTINIT", 126, "407A:0", "HTINIT", 16, SwitchKind::pe32_main, 0},
    {"/1PE32", 127, "407B:0", "1PE32", 128, SwitchKind::pe32_main, 0},
    {"/1PE32B", 128, "3011:0", "1PE32B", 128, SwitchKind::arena, 0},
    {"/2PE32", 129, "407C:0", "2PE32", 128, SwitchKind::pe32_main, 0},
    {"/2PE32B", 130, "3012:0", "2PE32B", 128, SwitchKind::arena, 0},
    {"/ACPIModule", 131, "40C0:0", "ACPIModule", 16, SwitchKind::acpi_sdt, 0},
    {"/SMI32", 132, "40b7:0", "SMI32", 16, SwitchKind::module, 0},
    {"/SMIAP", 133, "40b8:0", "SMIAP", 16, SwitchKind::module, 0},
    {"/3PE32", 134, "407D:0", "3PE32", 128, SwitchKind::pe32_main, 0},
    {"/3PE32B", 135, "3013:0", "3PE32B", 128, SwitchKind::arena, 0},
    {"/4PE32", 136, "407E:0", "4PE32", 128, SwitchKind::pe32_main, 0},
    {"/4PE32B", 137, "3014:0", "4PE32B", 128, SwitchKind::arena, 0},
    {"/BOI", 138, nullptr, "BOI", 16, SwitchKind::boi, 0},
    {"/GIF0", 139, "40BC:0", "Gif0", 16, SwitchKind::gif, 0},
    {"/GIF1", 140, "40BD:0", "Gif1", 16, SwitchKind::gif, 0},
    {"/GIF2", 141, "40BE:0", "Gif2", 16, SwitchKind::gif, 0},
    {"/GIF3", 142, "40BF:0", "Gif3", 16, SwitchKind::gif, 0},
    {"/ExtF", 143, "40b9:0", "ExtF", 16, SwitchKind::module, 0},
    {"/TOPHOLE", 144, "0:0", "TOPHOLE", 16, SwitchKind::top_module, 0},
    {"/OSB_BMP_GUI", 145, "404E:0", "OsbBmpGui", 16, SwitchKind::osb_24bit, kSwOsbNumbers},
    {"/OSB_BMP1_GUI", 146, "404F:0", "OsbBmp1Gui", 16, SwitchKind::osb_24bit, kSwOsbNumbers},
    {"/OSB_BMP2_GUI", 147, "4050:0", "OsbBmp2Gui", 16, SwitchKind::osb_24bit, kSwOsbNumbers},
    {"/OSB_BMP3_GUI", 148, "4051:0", "OsbBmp3Gui", 16, SwitchKind::osb_24bit, kSwOsbNumbers},
    {"/OSB_BMP4_GUI", 149, "4052:0", "OsbBmp4Gui", 16, SwitchKind::osb_24bit, kSwOsbNumbers},
    {"/OSB_BMP5_GUI", 150, "4053:0", "OsbBmp5Gui", 16, SwitchKind::osb_24bit, kSwOsbNumbers},
    {"/OSB_BMP6_GUI", 151, "4054:0", "OsbBmp6Gui", 16, SwitchKind::osb_24bit, kSwOsbNumbers},
    {"/OSB_BMP7_GUI", 152, "4055:0", "OsbBmp7Gui", 16, SwitchKind::osb_24bit, kSwOsbNumbers},
    {"/OSB_LOGO_GUI", 153, "4046:0", "OsbLogoGui", 16, SwitchKind::osb_24bit, 0},
    {"/OSB_LOGO1_GUI", 154, "4047:0", "OsbLogo1Gui", 16, SwitchKind::osb_24bit, 0},
    {"/OSB_LOGO2_GUI", 155, "4048:0", "OsbLogo2Gui", 16, SwitchKind::osb_24bit, 0},
    {"/OSB_LOGO3_GUI", 156, "4049:0", "OsbLogo3Gui", 16, SwitchKind::osb_24bit, 0},
    {"/OSB_LOGO4_GUI", 157, "404A:0", "OsbLogo4Gui", 16, SwitchKind::osb_24bit, 0},
    {"/OSB_LOGO5_GUI", 158, "404B:0", "OsbLogo5Gui", 16, SwitchKind::osb_24bit, 0},
    {"/OSB_LOGO6_GUI", 159, "404C:0", "OsbLogo6Gui", 16, SwitchKind::osb_24bit, 0},
    {"/OSB_LOGO7_GUI", 160, "404D:0", "OsbLogo7Gui", 16, SwitchKind::osb_24bit, 0},
    {"/TSEG0", 161, "40CA:0", "TSEG0", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/TSEG1", 162, "40CB:0", "TSEG1", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/TSEG2", 163, "40CC:0", "TSEG2", 16, SwitchKind::module, kSwKeepsExecutable},
    {"/TSEG3", 164, "40CD:0", "TSEG3", 16, SwitchKind::module, kSwKeepsExecutable},
};

using KI = KindInput;
using KP = KindPlace;
using FP = FixedPlace;
using SF = SlotFamily;
using BS = BitmapStyle;
using KE = KindExtract;
using KId = KindIdentity;

// In the order of SwitchKind.
constexpr KindRow kKinds[] = {
    {SwitchKind::module, KI::packed, KP::chain, FP::none, SF::none, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::vga_rom, KI::packed, KP::chain, FP::none, SF::vga, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::pci_rom, KI::packed, KP::chain, FP::none, SF::pci, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::isa_rom, KI::packed, KP::chain, FP::none, SF::isa, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::acpi_sdt, KI::packed, KP::chain, FP::none, SF::acpi, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::other, KI::packed, KP::chain, FP::none, SF::none, BS::logo, KE::plain, KId::from_argument, true, false},
    {SwitchKind::group, KI::packed, KP::chain, FP::none, SF::none, BS::logo, KE::plain, KId::from_group, true, false},
    {SwitchKind::listing, KI::none, KP::listing, FP::none, SF::none, BS::logo, KE::plain, KId::own, false, false},
    {SwitchKind::logo, KI::packed, KP::chain, FP::none, SF::none, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::epa, KI::packed, KP::chain, FP::none, SF::none, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::osb_logo, KI::packed, KP::chain, FP::none, SF::none, BS::osb, KE::plain, KId::own, true, false},
    {SwitchKind::osb_bmp, KI::packed, KP::chain, FP::none, SF::none, BS::osb, KE::plain, KId::own, true, false},
    {SwitchKind::osb_24bit, KI::packed, KP::chain, FP::none, SF::none, BS::osb_24bit, KE::plain, KId::own, true, false},
    {SwitchKind::jpeg, KI::jpeg, KP::chain, FP::none, SF::none, BS::logo, KE::jpeg_unwrap, KId::own, true, false},
    {SwitchKind::gif, KI::gif, KP::chain, FP::none, SF::none, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::mib, KI::mib, KP::chain, FP::none, SF::none, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::microcode, KI::packed, KP::chain, FP::none, SF::none, BS::logo, KE::plain, KId::own, true, true},
    {SwitchKind::acpi_tables, KI::packed, KP::chain, FP::none, SF::none, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::flash, KI::as_given, KP::chain, FP::none, SF::none, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::nocompress, KI::stored_aligned, KP::chain_aligned, FP::none, SF::none, BS::logo, KE::plain, KId::own,
     true, false},
    {SwitchKind::ncpu, KI::cpu_code, KP::cpu_code_block, FP::none, SF::none, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::size_probe, KI::size_only, KP::nothing, FP::none, SF::none, BS::logo, KE::plain, KId::own, false, false},
    {SwitchKind::pe32_main, KI::pe32, KP::chain_rebased, FP::none, SF::none, BS::logo, KE::drop_checksum, KId::own,
     true, false},
    {SwitchKind::arena, KI::own, KP::arena, FP::none, SF::none, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::hole, KI::own, KP::fixed_place, FP::hole, SF::none, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::top_module, KI::own, KP::fixed_place, FP::top_module, SF::none, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::boi, KI::parameters, KP::nothing, FP::none, SF::none, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::btvga, KI::own, KP::fixed_place, FP::boot_vga, SF::none, BS::logo, KE::plain, KId::own, true, false},
    {SwitchKind::chipset, KI::own, KP::fixed_place, FP::chipset, SF::none, BS::logo, KE::plain, KId::own, true, false},
};

constexpr bool rows_in_order() {
    size_t i = 0;
    for (const KindRow& r : kKinds)
        if (static_cast<size_t>(r.kind) != i++) return false;
    return i == static_cast<size_t>(SwitchKind::chipset) + 1;
}
static_assert(rows_in_order(), "one kind row per SwitchKind, in its order");

constexpr SlotRow kSlots[] = {
    {SF::none, {0, 0}, nullptr, nullptr, nullptr},
    {SF::vga, kVgaRomTypes, "WARNING : VGA ROM Max 6 slots.\n", nullptr, "VGA ROM - - - [%c] : %s\n"},
    {SF::pci, kPciRomTypes, nullptr, nullptr, "PCI ROM - - - [%c] : %s\n"},
    {SF::isa, kIsaRomTypes, "WARNING : ISA ROM Max 8 slots.\n", nullptr, "ISA ROM - - - [%c] : %s\n"},
    {SF::acpi, kAcpiSdtTypes, nullptr, "ERROR : ACPI SDT ROM Max 10 slots.", nullptr},
};

constexpr bool slots_in_order() {
    size_t i = 0;
    for (const SlotRow& r : kSlots)
        if (static_cast<size_t>(r.family) != i++) return false;
    return i == static_cast<size_t>(SlotFamily::acpi) + 1;
}
static_assert(slots_in_order(), "one slot row per SlotFamily, in its order");

}  // namespace

const KindRow& kind_row(SwitchKind kind) {
    const size_t i = static_cast<size_t>(kind);
    return i < sizeof kKinds / sizeof kKinds[0] ? kKinds[i] : kKinds[0];
}

const SlotRow& slot_row(SlotFamily family) {
    const size_t i = static_cast<size_t>(family);
    return i < sizeof kSlots / sizeof kSlots[0] ? kSlots[i] : kSlots[0];
}

const KindRow& switch_row(int number) { return kind_row(switch_kind(number)); }

// No row has number 0, which leaves 0 free to mean "not found". The result is the row's number, as
// the lookups below expect it, not its position in the table.
int find_switch(const Edition& ed, const char* text) {
    // A null text counts as no switch, so a caller may pass an argument that is not there.
    if (!text) return 0;
    for (const SwitchEntry& e : kSwitches) {
        // With a limit of 113 the walk ends at /NVPMU (116), so that switch and the later ones are
        // as unknown to the edition as a misspelt text. This early end relies on the ascending
        // order of the rows.
        if (e.number > ed.max_switch) break;
        // The texts in the table include the slash, so the argument must be passed with its slash
        // still on.
        if (equal_nocase(e.text, text)) return e.number;
    }
    return 0;
}

// The edition's limit plays no part here: a number above it still finds its row, as only
// find_switch applies the limit. The pointer leads into the constant table, so it stays valid for
// the whole run and is not the caller's to free.
const SwitchEntry* switch_entry(int number) {
    // Searched by value because the gaps shift the rows: number 7 sits at index 5 and number 116
    // at index 112.
    for (const SwitchEntry& e : kSwitches)
        if (e.number == number) return &e;
    return nullptr;
}

// Each row has a display text, so the result is never null, and a caller can print it without a
// check even for a number that has no row.
const char* display_name(int number) {
    const SwitchEntry* e = switch_entry(number);
    return e ? e->display : "";
}

// The fallback is also the kind of many real rows, so a result of `module` does not prove that the
// number exists. Use switch_entry to find that out.
SwitchKind switch_kind(int number) {
    const SwitchEntry* e = switch_entry(number);
    return e ? e->kind : SwitchKind::module;
}

// Flags are single bits that a row may combine. /logo2 holds 1 | 8 = 9, so asking for
// kSwPartScreen gives 9 & 8 = 8, true, while kSwOsbNumbers gives 9 & 2 = 0, false. A number
// without a row has no flags.
bool switch_has_flag(int number, SwitchFlag flag) {
    const SwitchEntry* e = switch_entry(number);
    return e && (e->flags & flag) != 0;
}

// The rows for the numbered PE32 modules and their B partners ask for 128. The other rows hold 16,
// which is also the answer for a number without a row.
int data_alignment(int number) {
    const SwitchEntry* e = switch_entry(number);
    return e ? e->alignment : 16;
}

int hole_index(int number) {
    return switch_row(number).fixed == FixedPlace::hole ? number - kSwHole0 : -1;
}

uint32_t relocatable_alignment(uint16_t type_id) {
    for (const SwitchEntry& e : kSwitches) {
        const KindPlace place = kind_row(e.kind).place;
        if ((place == KindPlace::chain_rebased || place == KindPlace::arena) && e.type_id_text &&
            parse_type_id_text(e.type_id_text).type_id == type_id)
            return static_cast<uint32_t>(e.alignment);
    }
    return 0;
}

// Maps a group number through the edition's ranges, each of which gives consecutive type IDs to
// consecutive group numbers. For a range of 10 to 19 with first_id 0x5000, group 12 gives 0x5000 +
// (12 - 10) = 0x5002. If ranges overlap, the earlier row wins.
bool group_type_id(const Edition& ed, int n, uint16_t* type_id) {
    for (const GroupRange& r : ed.groups) {
        // A negative `last` marks the end of the rows in use, so a range placed behind such a row
        // is never reached.
        if (r.last < 0) break;
        // Both ends belong to the range, so a range for a single group has first equal to last.
        if (n >= r.first && n <= r.last) {
            *type_id = static_cast<uint16_t>(r.first_id + (n - r.first));
            return true;
        }
    }
    // *type_id has not been written at this point, so the caller must test the result before
    // reading it.
    return false;
}

IdentityStatus switch_module_identity(const Edition& ed, int number, const char* next_arg, int group_number,
                                      ModuleIdentity* out) {
    *out = ModuleIdentity{};
    out->number = number;
    if (number == kSwNcr || number == kSwAha) out->number = kSwPci;
    const SwitchEntry* e = switch_entry(out->number);
    if (!e) return IdentityStatus::bad_argument;
    const KindIdentity from = kind_row(e->kind).identity;
    if (from == KindIdentity::from_argument) {
        if (!next_arg) return IdentityStatus::bad_argument;
        uint32_t value = 0;
        for (const char* p = next_arg; *p && *p != ':'; ++p) {
            const int digit = hex_digit_value(*p);
            if (digit < 0) return IdentityStatus::bad_argument;
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        out->has_type = true;
        out->type_id_text = next_arg;
        out->type_id = value;
        return IdentityStatus::ok;
    }
    if (from == KindIdentity::from_group) {
        uint16_t id;
        if (!group_type_id(ed, group_number, &id)) return IdentityStatus::no_group_row;
        char text[16];
        if (id == 0)
            snprintf(text, sizeof text, "0:0");
        else
            snprintf(text, sizeof text, "%04X:0", id);
        out->has_type = true;
        out->type_id_text = text;
        out->type_id = id;
        return IdentityStatus::ok;
    }
    if (!e->type_id_text) return IdentityStatus::ok;
    out->has_type = true;
    out->type_id_text = e->type_id_text;
    out->type_id = parse_type_id_text(out->type_id_text).type_id;
    return IdentityStatus::ok;
}
