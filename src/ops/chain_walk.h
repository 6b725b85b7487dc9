// The walk over the module chain when a module is added: which modules a new
// one replaces, which slot it gets, and where it goes.
#pragma once
#include <cstdint>
#include <string>

#include "platform/bytes.h"

#include "image/record.h"

struct Run;
struct Geometry;

// Where adding may write records: below the non-compressed CPU code block
// and the top hole, else below the end of the module area.
uint32_t insertion_limit(const Geometry& geo);
// Where a removed chain record is compacted up to: the insertion limit, but
// never above the block the extension pointer names as it reads now (in a
// run that reads the pointer), nor above a non-compressed CPU code block the
// run knows of, so that erasing the freed end never reaches that block.
uint64_t pointer_compaction_limit(const Run& run);

struct AddWalkRequest {
    int number = 0;              // switch number, /ncr and /aha already mapped to /pci
    uint32_t wanted_id = 0;      // the switch's module type ID (/isa: 0x40A0 or 0x40A4)
    const Bytes* content = nullptr;   // the new option ROM, ISA ROM or ACPI table as read for its checks
    uint32_t isa_address = 0;    // 0 when none
    std::string input_name;      // for messages
    const Bytes* prepared = nullptr;  // the packing archive or prepacked record
};

enum class WalkStop {
    end_of_chain,  // position is the end of the chain
    slot_limit,    // a slot-limit warning was printed
    isa_exists,    // the ISA caution was printed
    not_a_record,  // bytes that are no record before the erased end, or a record that cannot be removed
    cannot_remove,  // the module to replace is followed by a record compaction cannot move
    end_limit,     // the chain reached the end limit less 64; position is where it stopped
    end_run,       // the ACPI SDT limit: the run ends now with exit code 1
    replacement_ended_run,  // a record moved by a removal could not be re-placed (replacement_ended_run)
};

struct AddWalkResult {
    WalkStop stop = WalkStop::not_a_record;
    uint32_t position = 0;
    uint32_t wanted_id = 0;       // the type ID the new module is stored under
    // Set when the new record's header was prepared (end of chain, an ordinary
    // switch, room for a header): `header` holds the first 64 bytes of the
    // prepared file, or its whole header when that is longer, with the slot ID,
    // header sum and ISA address applied when `header_adjusted`.
    bool header_read = false;
    bool header_adjusted = false;
    Bytes header;
    uint64_t record_length = 0;
};

// Removes the records the new module replaces (the image changes in place)
// and finds the end of the chain. Prints the walk's own messages.
AddWalkResult walk_chain_add(Run& run, const AddWalkRequest& req);

// Copies the CPU microcode module at `h` to "CPU_FILE.STV", unpacked, and
// notes its size for the microcode table.
void copy_microcode_module(Run& run, const RecordHeader& h, uint64_t len);
