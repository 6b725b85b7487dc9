/*
 * Walks the boot block's "*BS1" records to collect their flags or to set the PE32 checksum flag,
 * both through for_each_bs1.
 */
#include "bootblock/bs1_flags.h"

#include "bootblock/bootext.h"

namespace {

constexpr uint8_t kPe32ChecksumFlag = 0x80;

template <typename Fn>
void for_each_bs1(const Bytes& img, Fn fn) {
    if (img.size() < 0x16000) return;
    const uint64_t from = img.size() - 0x16000;
    for (uint64_t p = from; p < from + 0x6000; p += 4)
        if (bytes_match(img, p, "*BS1", 4)) fn(p);
}

}  // namespace

Bs1Flags read_bs1_flags(const Bytes& img) {
    Bs1Flags f;
    for_each_bs1(img, [&](uint64_t p) {
        // One record with the bit set is enough; later records never clear a flag.
        if (get8(img, p + 6) & kPe32ChecksumFlag) f.pe32_checksum = true;
        if ((get8(img, p + 15) & 7) == 1) f.microcode_patch_layout = true;
    });
    return f;
}

void mark_pe32_checksums(Image& image) {
    const Bytes& img = image.data;
    const BootextValues bx = read_bootext(img, BbssSearch::bs1_window);
    for_each_bs1(img, [&](uint64_t p) {
        // Setting a bit that is already set changes nothing, so a repeated call leaves the
        // checksum byte alone too.
        const uint8_t flags = static_cast<uint8_t>(get8(img, p + 6) | kPe32ChecksumFlag);
        bootext_write(image, bx, p + 6, &flags, 1);
    });
}
