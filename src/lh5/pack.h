// Packing a file into a one-record archive and unpacking it again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bytes.h"

// The packer's two settings, shared by the callers for a whole run.
struct PackSettings {
    std::string archive_name = "bios.rom";
    std::string type_id_text = "7000:0";
};

enum PackOption : unsigned {
    kPackStore = 1,    // write "-lh0-" without trying to compress
    kPackVerbose = 2,  // "Adding %s ", progress dots and the ratio line
};

enum class PackResult {
    ok,             // the archive holds the new record
    input_missing,  // the input file could not be opened; input_name was emptied
    rename_failed,  // "Can't rename": no archive of this packing under the current name
};

// The one byte of the header size limits the stored name; a longer name keeps its end.
constexpr size_t kMaxStoredName = 230;

// Packs input_name into the archive named by settings.archive_name. The header
// carries stored_name, or input_name when stored_name is null.
PackResult pack_module(const PackSettings& settings, std::string& input_name, unsigned options,
                       const char* stored_name);

// The same packing on memory: the bytes of the one-record archive (the record
// and its 0x00 end mark) for `data` (below 4 GiB) under `stored_name` and `type_id_text`.
// With kPackVerbose it prints what pack_module prints.
Bytes pack_to_record(const Bytes& data, const std::string& stored_name, const std::string& type_id_text,
                     unsigned options);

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

// The message with which the file-level unpacking ends the process for a
// status, or null for the statuses that are not fatal there.
const char* unpack_fatal_message(UnpackStatus st);

// Unpacks the first record of an archive held in memory into "original.tmp",
// written in one piece, and hands the module back in `module` (empty unless
// ok). The last `drop_last` bytes of a module that unpacked are left out.
// Messages and fatal ends are those of unpack_module.
UnpackStatus unpack_archive(const Bytes& archive, Bytes& module, size_t drop_last = 0);

// Unpacks the first record of the current archive into "original.tmp". The
// fatal statuses end the process; "original.tmp" is emptied for the others,
// among them a record claiming more than kUnpackMemoryLimit bytes.
UnpackStatus unpack_module(const PackSettings& settings);
