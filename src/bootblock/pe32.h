// PE32 images rebased to the address they run at from flash. The file is
// taken as laid out like its memory image: every RVA is a file offset.
#pragma once
#include <cstdint>

#include "platform/bytes.h"

enum class EntryMode {
    memory_layout,  // entry = image base + address of entry point
    file_layout,    // the entry point moved from its RVA to the ".text" data in the file
};

// Why a file cannot be rebased; every one is checked before a byte changes.
enum class Pe32Error {
    none,
    too_short,          // no header offset at 0x3C
    header_offset,      // the headers lie past the end of the file
    not_pe32,           // no "PE\0\0" or no 32-bit optional header
    directories,        // the data directories run past the end
    sections,           // the section table runs past the end
    reloc_section,      // a ".reloc" section starts past the end
    block_header,       // a relocation block header lies past the end
    block_size,         // a block size below 8 or not a multiple of 2
    block_past_section, // a block reaches past its section's virtual size
    block_past_file,    // a block's entries lie past the end
    entry_target,       // a relocation entry points past the data
    empty,              // a checksum byte asked for an empty file
};

// The reason as a short phrase for the refusal message.
const char* pe32_error_text(Pe32Error e);

struct Pe32Fields {
    uint32_t header_offset = 0;
    uint16_t sections = 0;
    uint32_t entry_point = 0;   // RVA
    uint32_t base_of_code = 0;
    uint32_t image_base = 0;
    uint32_t directories = 0;
    uint32_t section_table = 0;
    bool has_text = false;
    uint32_t text_raw = 0;      // the ".text" section's pointer to raw data
};

// Reads and checks the headers and the section table.
Pe32Error read_pe32(const Bytes& file, Pe32Fields* out);

struct Pe32Relocation {
    uint32_t load = 0;          // the new image base
    EntryMode mode = EntryMode::memory_layout;
    bool checksum = false;      // the last byte makes all bytes sum to 0
};

// Rebases `file` in place for rel.load and gives the entry address. On an
// error the file is unchanged.
Pe32Error relocate_pe32(Bytes& file, const Pe32Relocation& rel, uint32_t* entry);
