// FixupDescriptor tables: lists of boot-block places that point at the PE32
// modules of types 1 to 4, by category of what each place holds.
#pragma once
#include <cstdint>
#include <vector>

#include "bootblock/bootext.h"
#include "core/image_state.h"
#include "platform/bytes.h"

struct FixupEntry {
    uint16_t offset = 0;  // from the table's base
    uint8_t type = 0;     // PE32 type number; in category 2, 0 stands for every type
    uint8_t category = 0;
};

enum class FixupStatus {
    ok,
    unsupported,   // version not 0 or header size not 9
    define_error,  // the counts do not sum to the count sum byte, or the entries run past the image
};

// Reads the table whose "FixupDescriptor" text is at `pos`.
FixupStatus read_fixup_table(const Bytes& img, uint64_t pos, std::vector<FixupEntry>* entries);

enum class FixupArea { bootext, bootblock };

struct FixupValues {
    int type = 0;            // PE32 type number 1 to 4
    uint32_t load = 0;       // load address of the module just placed
    uint32_t entry = 0;      // its entry address
    uint16_t segment = 0;    // the bootext segment
};

// Writes the values the entries ask for, relative to `base`: every category
// for the bootext table, categories 1, 3 and 5 for the bootblock table.
// Places that would lie outside the image are left alone.
void apply_fixup_entries(Image& img, const BootextValues& bx, uint64_t base, FixupArea area,
                         const std::vector<FixupEntry>& entries, const FixupValues& v);

// The refusal printed for a table that cannot be applied, without a line end.
const char* fixup_message(FixupStatus st, FixupArea area);
