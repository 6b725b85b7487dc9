// The flag bytes of the boot block's "*BS1" records.
#pragma once
#include "core/image_state.h"
#include "platform/bytes.h"

struct Bs1Flags {
    bool pe32_checksum = false;           // relocated main-block PE32 modules carry a checksum byte
    bool microcode_patch_layout = false;  // the microcode table uses the patch layout
};

// Every "*BS1" in 4-byte steps over 0x6000 bytes from the image size less 0x16000 counts.
Bs1Flags read_bs1_flags(const Bytes& img);

// Sets the PE32 checksum flag in each of those records, keeping the bootext
// checksum byte in step with the bytes changed.
void mark_pe32_checksums(Image& img);
