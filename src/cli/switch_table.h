// The command vocabulary: switch texts, numbers, type IDs, display names.
#pragma once
#include <cstdint>
#include <string>

struct Edition;

enum SwitchFlag : uint8_t {
    kSwNoReserve = 1,    // the `noreserve` keyword is read for this first switch
    kSwOsbNumbers = 2,   // the two OSB numbers are read for this first switch
};

struct SwitchEntry {
    const char* text;
    int number;
    const char* type_id_text;  // null: no type ID of its own
    const char* display;
    int alignment;
    uint8_t flags;
};

// Switch numbers the code refers to by name.
enum SwitchNumber : int {
    kSwVga = 1,
    kSwNcr = 2,
    kSwAha = 3,
    kSwOther = 4,
    kSwLogo = 5,
    kSwD = 7,
    kSwCpucode = 8,
    kSwEpa = 9,
    kSwAcpi = 10,
    kSwAcpitbl = 11,
    kSwPci = 13,
    kSwHpm = 14,
    kSwHpc = 15,
    kSwIsa = 17,
    kSwMib = 25,
    kSwEpa1 = 26,
    kSwLogo1 = 27,
    kSwBtvga = 37,
    kSwGroup = 53,
    kSwNoCompress = 54,
    kSwOsbLogo = 55,
    kSwOsbBmp = 56,
    kSwOsbBmp7 = 63,
    kSwNcCpucode = 71,
    kSwNvmm = 97,
    kSwCals = 98,
    kSwMinit = 99,
    kSwEfi9 = 109,
    kSwNvpmu = 116,
    kSwBtmem = 117,
    kSwHole0 = 118,
    kSwHole7 = 125,
    kSwAcpiModule = 131,
    kSwBoi = 138,
    kSwTophole = 144,
    kSwOsbBmpGui = 145,
    kSwOsbBmp7Gui = 152,
    kSwMax = 164,
};

// 0 when the text is no switch of the edition; letter case is ignored.
int find_switch(const Edition& ed, const char* text);
// Null for numbers that belong to no switch.
const SwitchEntry* switch_entry(int number);
const char* display_name(int number);
int data_alignment(int number);

struct ModuleIdentity {
    int number = 0;               // after the /ncr and /aha mapping
    bool has_type = false;        // false for the listing and the placements of their own
    std::string type_id_text;     // becomes the packer's current type ID text
    uint32_t type_id = 0;         // compared with offset 17 of records (above 0xFFFF matches none)
};

enum class IdentityStatus { ok, bad_argument, no_group_row };

// The identity of switch `number`; `next_arg` is the argument after the switch
// (the type ID text of /other) or null.
IdentityStatus switch_module_identity(const Edition& ed, int number, const char* next_arg, int group_number,
                                      ModuleIdentity* out);
// False for a group number the edition's group table does not list.
bool group_type_id(const Edition& ed, int group_number, uint16_t* type_id);
