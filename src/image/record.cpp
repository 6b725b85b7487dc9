/*
 * Decodes record headers from raw bytes and answers questions about them. A RecordHeader carries
 * its own copy of the bytes, so the tests on it need no buffer, while the overloads that take a
 * buffer and a position look at the bytes in place.
 */
#include "image/record.h"

#include <cstring>

RecordHeader parse_record_header(const uint8_t* raw, size_t avail) {
    RecordHeader h;
    // With no input at all the packed size comes out as 0xFFFFFFFF, so is_end_of_chain reports the
    // end of the chain.
    std::memset(h.raw, 0xFF, sizeof h.raw);
    if (avail > kHeaderReadSize) avail = kHeaderReadSize;
    if (avail) std::memcpy(h.raw, raw, avail);
    h.pos = 0;
    h.header_size = h.raw[kRecHeaderSize];
    h.header_sum = h.raw[kRecHeaderSum];
    h.packed_size = le32(h.raw + kRecPackedSize);
    h.original_size = le32(h.raw + kRecOriginalSize);
    h.id_offset = le16(h.raw + kRecIdOffset);
    h.type_id = le16(h.raw + kRecTypeId);
    h.name_length = h.raw[kRecNameLength];
    return h;
}

RecordHeader read_record_header(const Bytes& buf, uint64_t pos) {
    size_t avail = 0;
    if (pos < buf.size()) avail = static_cast<size_t>(buf.size() - pos);
    RecordHeader h = parse_record_header(avail ? buf.data() + pos : nullptr, avail);
    h.pos = pos;
    return h;
}

uint64_t record_length(const RecordHeader& h) { return uint64_t{h.header_size} + 3 + h.packed_size; }

uint64_t stored_copy_length(const RecordHeader& h) { return uint64_t{h.header_size} + 2 + h.original_size; }

bool has_method_text(const RecordHeader& h) { return std::memcmp(h.raw + kRecMethod, "-lh", 3) == 0; }

bool holds_record(const Bytes& buf, uint64_t pos) { return bytes_match(buf, pos + kRecMethod, "-lh", 3); }

bool is_stored_record(const RecordHeader& h) { return std::memcmp(h.raw + kRecMethod, "-lh0-", 5) == 0; }

bool is_stored_record(const Bytes& buf, uint64_t pos) { return bytes_match(buf, pos + kRecMethod, "-lh0-", 5); }

bool is_end_of_chain(const RecordHeader& h) { return h.packed_size == kErasedSize || !has_method_text(h); }

bool record_name(const RecordHeader& h, std::string* name) {
    // A long name may run past the bytes kept in raw; the caller's string is then left unchanged.
    if (kRecName + size_t{h.name_length} > kHeaderReadSize) return false;
    name->assign(reinterpret_cast<const char*>(h.raw + kRecName), h.name_length);
    return true;
}

bool update_header_sum(Bytes& buf, uint64_t pos) {
    if (!span_ok(buf.size(), pos, 1)) return false;
    uint8_t size = buf[pos];
    // The size byte counts neither itself nor the sum byte, hence the + 2. It can be read only
    // after the one-byte check above.
    if (!span_ok(buf.size(), pos, uint64_t{size} + 2)) return false;
    buf[pos + 1] = compute_header_sum(buf.data() + pos);
    return true;
}

