// What an add switch without a file name adds: a fixed file, or the payload
// of a companion executable written to a working file first.
#pragma once
#include <string>

#include "platform/bytes.h"

struct Run;

enum class DefaultStatus {
    none,    // the switch has no default input: nothing is added
    ready,   // `file` is ready to be used
    failed,  // nothing is added; the reason has been printed (or the executable was empty)
};

struct DefaultInput {
    std::string file;        // the file to pack, or to use unchanged
    bool prepacked = false;  // used as a module record as it is
    // The bytes of `file` when this run wrote or read it already: packed
    // from here, so a working file is never read back, nor a file read twice.
    bool written = false;
    Bytes data;
};

// Prepares the default input of switch `number`.
DefaultStatus prepare_default_input(Run& run, int number, DefaultInput* out);

// Everything after the header of an "MZ" executable (its 16-bit paragraph
// count at offset 8); empty for any other file.
Bytes executable_payload(const Bytes& file);
