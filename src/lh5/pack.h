// One module record in memory: packing data into a one-record archive and
// unpacking it again. Files and messages are the caller's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "lh5/lh5_encoder.h"
#include "platform/bytes.h"

// The one byte of the header size limits the stored name; a longer name keeps its end.
constexpr size_t kMaxStoredName = 230;

struct RecordPackRequest {
    const Bytes* data = nullptr;      // below 4 GiB
    std::string stored_name;          // cut to its last kMaxStoredName characters
    uint16_t type_id = 0;
    uint16_t id_offset = 0;
    bool store = false;               // "-lh0-" without trying to compress
    EncodeEventFn on_event = nullptr;  // the encoder's progress, when compressing
    void* event_ctx = nullptr;
};

struct PackedRecord {
    Bytes archive;  // the record and its 0x00 end mark
    uint32_t packed_size = 0;
    uint32_t original_size = 0;
};

// Packs one record in memory; stores the data when compressing would not
// make it smaller. False when the encoder finds no memory.
bool pack_record(const RecordPackRequest& req, PackedRecord* out);

// Packed to original size in tenths of a percent, as the ratio line shows it.
unsigned pack_ratio(uint32_t packed, uint32_t original);

enum class UnpackStatus {
    ok,
    no_archive,        // the archive cannot be read
    no_record,         // empty archive or header size 0
    header_sum_error,  // also a header cut short by the end of the archive
    unknown_method,
    short_data,        // stored data shorter than the original size
    bad_table,         // malformed LH5 stream
    write_failed,      // the output did not take all bytes
    too_large,         // beyond the limit of an unpacking into memory
};

// What an unpacking gave, in words: "ok" or why it failed.
const char* unpack_status_text(UnpackStatus st);

// The fields unpacking takes from a record header.
struct UnpackHeader {
    uint8_t header_size = 0;
    uint8_t method[5] = {};
    uint32_t packed_size = 0;
    uint32_t original_size = 0;
    uint16_t data_crc = 0;  // read, never checked
    uint16_t extension_size = 0;
    uint64_t data_pos = 0;  // first data byte, after any extension header
};

// Reads and checks the header of the first record: ok, no_record or header_sum_error.
UnpackStatus unpack_read_header(const uint8_t* archive, size_t size, UnpackHeader* h);
// "-lh0-", "-lh4-" or "-lh5-".
bool unpack_method_known(const UnpackHeader& h);

// Receives the module in pieces of at most 8192 bytes; false stops unpacking.
using UnpackSink = bool (*)(void* ctx, const uint8_t* data, size_t len);
// Unpacks the data of a record whose header was read and whose method is known.
// On a failure the sink has received every complete piece before it.
UnpackStatus unpack_data(const uint8_t* archive, size_t size, const UnpackHeader& h, UnpackSink sink,
                         void* ctx);

// Header, method check and data in one call; prints nothing.
UnpackStatus unpack_record(const uint8_t* archive, size_t size, UnpackSink sink, void* ctx,
                           UnpackHeader* h);

// For callers that hold a record in memory. A record claiming more than
// max_original bytes is refused as too_large before anything is decoded.
constexpr uint32_t kUnpackMemoryLimit = 64u << 20;
UnpackStatus unpack_to_bytes(const Bytes& archive, Bytes& out, uint32_t max_original = kUnpackMemoryLimit);
