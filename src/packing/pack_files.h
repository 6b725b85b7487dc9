// Packing a file into a one-record archive file and unpacking one again:
// the working files, the packer's messages, and the one place where a hard
// failure of the codec ends the run.
#pragma once
#include <cstdint>
#include <string>

#include "lh5/pack.h"
#include "platform/bytes.h"

// Where every packing of a run writes its archive.
constexpr const char* kPackArchive = "bios.rom";
// Where every unpacking writes the module.
constexpr const char* kUnpackedFile = "original.tmp";

enum PackOption : unsigned {
    kPackStore = 1,    // write "-lh0-" without trying to compress
    kPackVerbose = 2,  // "Adding %s ", progress dots and the ratio line
};

// The encoder's progress on the console: a dot per window, its length-limit
// mark on the error stream. Quiet packing shows the mark alone.
void print_encode_event(void* ctx, EncodeEvent ev);
void print_encode_mark(void* ctx, EncodeEvent ev);

// pack_record under a type ID text; with kPackVerbose it prints what
// pack_module prints. The codec's lack of memory ends the run.
Bytes pack_to_record(const Bytes& data, const std::string& stored_name, const std::string& type_id_text,
                     unsigned options);

enum class PackResult {
    ok,             // the archive holds the new record
    input_missing,  // the input file could not be opened; input_name was emptied
    rename_failed,  // "Can't rename": no archive of this packing under `archive`
};

// Packs input_name into the file `archive` through "tempbios.rom". The header
// carries stored_name, or input_name when stored_name is null, and the type
// ID text's IDs.
// The archive's bytes, as written, go to `packed` (may be null) when ok.
PackResult pack_module(const std::string& archive, const std::string& type_id_text, std::string& input_name,
                       unsigned options, const char* stored_name, Bytes* packed = nullptr);
// The same for an input already read: `data` holds the bytes of input_name.
PackResult pack_data(const std::string& archive, const std::string& type_id_text, const Bytes& data,
                     std::string& input_name, unsigned options, const char* stored_name, Bytes* packed);

// Writes an archive packed in memory (pack_to_record) as pack_module writes
// its own: through "tempbios.rom", with the same messages and fatal ends.
PackResult write_archive_file(const std::string& archive, const Bytes& data);

// The message with which the file-level unpacking ends the run for a status,
// or null for the statuses that are not fatal there.
const char* unpack_fatal_message(UnpackStatus st);

// Unpacks the first record of the file `archive` into "original.tmp". The
// fatal statuses end the run; "original.tmp" is emptied for the others,
// among them a record claiming more than kUnpackMemoryLimit bytes.
UnpackStatus unpack_module(const std::string& archive);

// Unpacks the first record of an archive held in memory into "original.tmp",
// written in one piece, and hands the module back in `module` (empty unless
// ok). The last `drop_last` bytes of a module that unpacked are left out.
// Messages and fatal ends are those of unpack_module.
UnpackStatus unpack_archive(const Bytes& archive, Bytes& module, size_t drop_last = 0);
// The same for a module unpacked in memory elsewhere, which went `st`:
// "original.tmp", the messages and the fatal ends of unpack_archive.
// `method_char` is the record's method byte at offset 5. `module` is
// emptied unless `st` is ok.
UnpackStatus keep_unpacked(UnpackStatus st, Bytes& module, uint8_t method_char);

// Unpacks a record held in memory, with no working file; the fatal statuses
// end the run as they do for unpack_module.
UnpackStatus unpack_record(const Bytes& record, Bytes& module);
