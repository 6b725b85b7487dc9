#include "bootblock/bs1_flags.h"

Bs1Flags read_bs1_flags(const Bytes& img) {
    Bs1Flags f;
    if (img.size() < 0x16000) return f;
    const uint64_t from = img.size() - 0x16000;
    for (uint64_t p = from; p < from + 0x6000; p += 4) {
        if (!bytes_match(img, p, "*BS1", 4)) continue;
        if (get8(img, p + 6) & 0x80) f.pe32_checksum = true;
        if ((get8(img, p + 15) & 7) == 1) f.microcode_patch_layout = true;
    }
    return f;
}
