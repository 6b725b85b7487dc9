// Module records: an archive member header of level 1 whose date and time
// field carries the module type ID, the packed data and one separator byte.
#pragma once
#include <cstdint>
#include <string>

#include "core/module_types.h"
#include "lh5/lha_header.h"
#include "platform/bytes.h"

constexpr size_t kHeaderReadSize = 64;
constexpr uint32_t kErasedSize = 0xFFFFFFFFu;


// The first 64 bytes of a record and the fields taken from them. Bytes past
// the end of the buffer read as 0xFF, as erased flash would.
struct RecordHeader {
    uint8_t raw[kHeaderReadSize];
    uint64_t pos;  // where the record starts
    uint8_t header_size;
    uint8_t header_sum;
    uint32_t packed_size;
    uint32_t original_size;
    uint16_t id_offset;
    uint16_t type_id;
    uint8_t name_length;
};

RecordHeader read_record_header(const Bytes& buf, uint64_t pos);
RecordHeader parse_record_header(const uint8_t* raw, size_t avail);
// header size + 3 + packed size, without wrapping.
uint64_t record_length(const RecordHeader& h);
// For a freshly packed stored record: header size + 2 + original size.
uint64_t stored_copy_length(const RecordHeader& h);
// Bytes 2 to 4 are "-lh": the bytes claim to be a record.
bool has_method_text(const RecordHeader& h);
bool holds_record(const Bytes& buf, uint64_t pos = 0);
// The method is "-lh0-": the data is stored.
bool is_stored_record(const RecordHeader& h);
bool is_stored_record(const Bytes& buf, uint64_t pos = 0);
// Erased packed size, or bytes 2 to 4 not "-lh".
bool is_end_of_chain(const RecordHeader& h);
// The method character at offset 6 ("-lh5-" gives '5').
inline char record_method_char(const RecordHeader& h) { return static_cast<char>(h.raw[5]); }
// The stored name when it ends inside the 64 bytes read; false otherwise.
bool record_name(const RecordHeader& h, std::string* name);

// Recomputes offset 1 of a record in the buffer; false when the header does not fit.
bool update_header_sum(Bytes& buf, uint64_t pos);

