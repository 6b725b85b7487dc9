#include "bootblock/relocated_record.h"

#include "core/module_types.h"
#include "image/record.h"
#include "lh5/crc16.h"

EntryMode relocatable_entry_mode(uint16_t id) {
    return id == kTypeHtInit ? EntryMode::file_layout : EntryMode::memory_layout;
}

bool takes_checksum_byte(uint16_t id) { return id == kTypeMinit || kMainPe32Types.holds(id); }

// The alignment must be a power of two. With pos 0x1000, header size 0x20 and alignment 16 the
// data would start at 0x1022, so a pad of 14 moves it to 0x1030.
uint32_t record_pad(uint64_t pos, uint8_t header_size, uint32_t alignment) {
    return alignment - static_cast<uint32_t>((pos + header_size + 2) & (alignment - 1));
}

Pe32Error relocate_record(const Bytes& header, const Bytes& data, const RecordPlace& at, RelocatedRecord* out) {
    *out = RelocatedRecord{};
    const uint8_t h = header.empty() ? 0 : header[kRecHeaderSize];
    const size_t crc_at = size_t{kRecName} + (header.size() > kRecNameLength ? header[kRecNameLength] : 0);
    if (header.size() != size_t{h} + 2 || crc_at + 2 > h) return Pe32Error::too_short;
    const uint32_t pad = record_pad(at.pos, h, at.alignment);
    // The image ends at 4 GiB: offset 0xE1030 of a 0x100000-byte image loads at 0xFFFE1030.
    const uint32_t load = static_cast<uint32_t>(at.pos + h + 2 + pad - at.image_size);
    Bytes pe = data;
    uint32_t entry = 0;
    if (Pe32Error e = relocate_pe32(pe, Pe32Relocation{load, at.mode, at.checksum}, &entry); e != Pe32Error::none)
        return e;

    Bytes& b = out->bytes;
    b = header;
    b[h] = static_cast<uint8_t>(pad);  // the extension size: the unpacker skips the pad
    const uint32_t packed = static_cast<uint32_t>(pe.size()) + pad;
    put32(b.data() + kRecPackedSize, packed);
    put32(b.data() + kRecOriginalSize, static_cast<uint32_t>(pe.size()));
    // The CRC covers the data as stored, rebased.
    put16(b.data() + crc_at, crc16(pe.data(), pe.size()));
    // Computed once the size and CRC fields are final.
    b[kRecHeaderSum] = compute_header_sum(b.data());
    b.insert(b.end(), pad, 0);
    b.insert(b.end(), pe.begin(), pe.end());
    out->record_length = uint64_t{h} + 3 + packed;
    out->pad = pad;
    out->load = load;
    out->entry = entry;
    return Pe32Error::none;
}
