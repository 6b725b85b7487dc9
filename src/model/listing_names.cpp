#include "model/listing_names.h"

#include <cstdio>

#include "core/edition.h"
#include "core/module_types.h"
#include "core/switch_table.h"
#include "image/record.h"

namespace {

struct FixedName {
    uint16_t id;
    const char* name;
};

// Widths differ on purpose: the name is followed directly by the size column.
const FixedName kFixed[] = {
    {0x4000, "LOGO BitMap     "}, {0x4001, "CPU micro code  "}, {0x4002, "EPA LOGO        "},
    {0x4003, "ACPI table      "}, {0x4004, "VSA driver      "}, {0x4005, "HPM ROM         "},
    {0x4006, "HPC ROM         "}, {0x4007, "VRS ROM         "}, {0x400E, "YGROUP ROM      "},
    {0x400F, "MIB ROM         "}, {0x4010, "EPA1 ROM        "}, {0x4011, "LOGO1 ROM       "},
    {0x4026, "Flash ROM       "}, {0x4027, "NNOPROM         "}, {0x4028, "ROS ROM         "},
    {0x4045, "NoCompress ROM  "}, {0x4046, "OSB LOGO ROM    "}, {0x404E, "OSB BMP ROM     "},
    {0x4056, "NC-CPUCODE      "}, {0x4057, "JPEG ROM        "}, {0x405B, "RPB ROM         "},
    {0x405C, "JPEG ENGINE"},      {0x405D, "BIOSF0            "}, {0x4067, "GV3              "},
    {0x4069, "MINIT           "}, {0x4074, "MPDRV ROM       "}, {0x4075, "MADRV ROM       "},
    {0x4076, "TCGSMI CODE     "}, {0x4077, "FLSH CODE       "}, {0x407A, "HTINIT           "},
    {0x407F, "XGROUP CODE     "}, {0x40B5, "SETUP0           "}, {0x40B6, "SETUP1           "},
    {0x40B7, "SMI32     "},       {0x40B8, "SMIAP     "},       {0x40B9, "ExtF ROM         "},
    {0x40CA, "TSEG0            "}, {0x4101, "VERSION TABLE   "},
};

// A run of IDs named by one pattern with a number: ID - `base`.
struct NumberedName {
    uint16_t first;
    uint16_t last;
    int base;
    const char* pattern;
    bool slot = false;  // the number is the module's slot
};

const NumberedName kNumbered[] = {
    {0x4008, 0x400D, 0x4008, "FNT%d ROM        "},   {0x4012, 0x4019, 0x4012, "OEM%d CODE       "},
    {0x401A, 0x401F, 0x4018, "EPA%d ROM        "},   {0x4020, 0x4025, 0x401E, "LOGO%d ROM       "},
    {0x4047, 0x404D, 0x4046, "OSB LOGO%d ROM   "},   {0x404F, 0x4055, 0x404E, "OSB BMP%d ROM    "},
    {0x4058, 0x405A, 0x4057, "JPEG%d ROM        "},  {0x405E, 0x4066, 0x405D, "BIOSF%d           "},
    {0x406A, 0x4073, 0x406A, "EFI%d            "},   {0x407B, 0x407E, 0x407A, "%d PE32 in MB     "},
    {0x40B0, 0x40B4, 0x40B0, "SROM%d           "},   {0x40BC, 0x40BF, 0x40BC, "GIF%d ROM         "},
    {0x40CB, 0x40CD, 0x40CA, "TSEG%d           "},
    // The slot families, after the fixed names and in this order.
    {0x4029, 0x4044, 0x4029, "GROUP ROM[%2d]   ", true},
};

// Slot families name their slots by a letter or digit.
struct LetteredName {
    uint16_t first;
    uint16_t last;
    char first_char;
    const char* pattern;
};

const LetteredName kLettered[] = {
    {kVgaRomTypes.first, kVgaRomTypes.last, '1', "VGA ROM[%c]      "},
    {kPciRomTypes.first, kPciRomTypes.last, 'A', "PCI ROM[%c]      "},
    {kIsaAddressedType, kIsaPlainType - 1, 'A', "ISA ROM[%c]      "},
    {kIsaPlainType, kIsaRomTypes.last, '1', "ISA ROM[%c]      "},
    {kAcpiSdtTypes.first, kAcpiSdtTypes.last, 'A', "ACPI SDT ROM[%c] "},
};

std::string other_name(uint16_t type_id, uint16_t id_offset) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "Other(%04X:%04X)", type_id, id_offset);
    return buf;
}

bool switch_carries(int first, int last, uint16_t type_id) {
    for (int n = first; n <= last; ++n) {
        const SwitchEntry* e = switch_entry(n);
        if (e && e->type_id_text && parse_type_id_text(e->type_id_text).type_id == type_id) return true;
    }
    return false;
}

bool edition_names_type(const Edition& ed, uint16_t id) {
    if (ed.max_switch >= kSwMax) return true;
    if (kAcpiSdtTypes.holds(id)) return ed.acpi_sdt_slots;
    // Option ROM slots are named by their family in every edition.
    if (kOptionRomTypes.holds(id)) return true;
    return !switch_carries(ed.max_switch + 1, kSwMax, id) || switch_carries(1, ed.max_switch, id);
}

}  // namespace

std::string listing_name(uint16_t type_id, uint16_t id_offset, const Edition& ed) {
    return edition_names_type(ed, type_id) ? listing_name(type_id, id_offset) : other_name(type_id, id_offset);
}

std::string listing_name(uint16_t type_id, uint16_t id_offset) {
    char buf[32];
    for (const FixedName& f : kFixed)
        if (f.id == type_id) return f.name;
    for (const NumberedName& n : kNumbered)
        if (type_id >= n.first && type_id <= n.last) {
            std::snprintf(buf, sizeof buf, n.pattern, type_id - n.base);
            return buf;
        }
    for (const LetteredName& l : kLettered)
        if (type_id >= l.first && type_id <= l.last) {
            std::snprintf(buf, sizeof buf, l.pattern, static_cast<char>(l.first_char + (type_id - l.first)));
            return buf;
        }
    return other_name(type_id, id_offset);
}

std::string listing_slot(uint16_t type_id, const Edition& ed) {
    if (!edition_names_type(ed, type_id)) return std::string();
    for (const LetteredName& l : kLettered)
        if (type_id >= l.first && type_id <= l.last) return std::string(1, static_cast<char>(l.first_char + (type_id - l.first)));
    for (const NumberedName& n : kNumbered)
        if (n.slot && type_id >= n.first && type_id <= n.last) return std::to_string(type_id - n.base);
    return std::string();
}

std::string arena_listing_name(uint16_t type_id, uint16_t id_offset) {
    if (type_id == kTypeBootMemInit) return "MEM INIT IN BB  ";
    if (kNumberedArenaTypes.holds(type_id)) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%d PE32 IN BB  ", type_id - kTypeBootMemInit);
        return buf;
    }
    return other_name(type_id, id_offset);
}
