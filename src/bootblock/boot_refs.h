// The boot block's references to relocated modules: entry tags, the GDT
// copies, the fixup tables and the PE32 checksum flag. Every write keeps the
// bootext checksum byte in step with what it changes.
#pragma once
#include <cstdint>

#include "bootblock/fixup_table.h"
#include "core/image_state.h"
#include "platform/bytes.h"

// "HTINITENTRYPOINT": the entry address of the HT init module.
void set_ht_init_entry(Image& img, uint32_t entry);

enum class MemInitMode {
    main_block,  // the memory-init module of the module chain
    boot_block,  // the one in the boot-block arena
};
void update_memory_init_refs(Image& img, MemInitMode mode, uint32_t entry);

enum class EarlierMemInit {
    patched,       // at least one tag holds the entry now
    no_tag,        // nothing changed
    no_signature,  // no bootext values: nothing changed
};
// The earlier edition's update, its only boot-block reference: every
// "MEMINITENTRYPOINT" tag in the last 0x12000 bytes takes the entry address.
EarlierMemInit update_earlier_memory_init_refs(Image& img, uint32_t entry);

struct FixupResult {
    FixupStatus status = FixupStatus::ok;
    FixupArea area = FixupArea::bootext;  // where the refused table lies
};

// A main-block PE32 module of type t (1 to 4): the bootext table and, unless
// the arena holds the boot-block module of the same type, the bootblock tables.
FixupResult apply_fixup_tables(Image& img, int t, uint32_t load, uint32_t entry);
// A boot-block PE32 module of type t: the bootblock tables only.
FixupResult apply_bootblock_fixup_table(Image& img, int t, uint32_t load, uint32_t entry);

// True when the boot-block arena holds a record of this module type.
bool arena_holds_type(const Bytes& img, uint16_t type_id);

// What a relocatable record placed at `load` with `entry` makes the boot block
// point at, chosen by its module type ID.
FixupResult update_boot_block_references(Image& img, uint16_t type_id, uint32_t load, uint32_t entry);
