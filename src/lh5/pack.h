// Packing a file into a one-record archive and unpacking it again.
#pragma once
#include <string>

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

// Packs input_name into the archive named by settings.archive_name. The header
// carries stored_name, or input_name when stored_name is null.
PackResult pack_module(const PackSettings& settings, std::string& input_name, unsigned options,
                       const char* stored_name);
// Unpacks the first record of the current archive into "original.tmp".
void unpack_module(const PackSettings& settings);

#include "platform/bytes.h"

// The same packing on memory: the bytes of the one-record archive (the record
// and its 0x00 end mark) for `data` under `stored_name` and `type_id_text`.
Bytes pack_to_record(const Bytes& data, const std::string& stored_name, const std::string& type_id_text,
                     unsigned options);
