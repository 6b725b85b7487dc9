// Records of relocatable modules: stored, their data on an alignment
// boundary of the image behind pad zero bytes that the header announces as
// an extension, and the PE32 image rebased to the address it lies at.
#pragma once
#include <cstdint>

#include "bootblock/pe32.h"
#include "platform/bytes.h"

// The HT init module finds its entry point by the file layout.
EntryMode relocatable_entry_mode(uint16_t type_id);
// The main-block kinds, which may carry a checksum byte behind the PE32 file.
bool takes_checksum_byte(uint16_t type_id);

struct RecordPlace {
    uint64_t pos = 0;         // where the record starts in the image
    uint32_t alignment = 16;
    uint64_t image_size = 0;
    EntryMode mode = EntryMode::memory_layout;
    bool checksum = false;    // the data's last byte makes all its bytes sum to 0
};

struct RelocatedRecord {
    Bytes bytes;              // header, pad zero bytes and the rebased data
    uint64_t record_length = 0;  // header size + 3 + packed size
    uint32_t pad = 0;
    uint32_t load = 0;        // address of the data's first byte
    uint32_t entry = 0;
};

// The pad in front of the data: 1 to the alignment, never 0.
uint32_t record_pad(uint64_t pos, uint8_t header_size, uint32_t alignment);

// `header` is a stored record's header as the packer wrote it (header size + 2
// bytes, sizes counting `data` alone); `data` is the PE32 file.
Pe32Error relocate_record(const Bytes& header, const Bytes& data, const RecordPlace& at, RelocatedRecord* out);
