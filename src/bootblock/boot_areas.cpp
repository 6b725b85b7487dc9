/*
 * Locates ROM areas through 16-byte marker blocks in the image's last 128 KiB and writes new
 * contents into them. The marker readers share find_marker_block and hand back plain values; the
 * placing functions take such values from the caller or read them themselves. Each placing
 * function tests its room and the image bounds before its first write, so a refusal leaves the
 * image unchanged. Positions are counted back from the image size, which lets the same marker work
 * in images of different sizes.
 */
#include "bootblock/boot_areas.h"

#include <algorithm>

#include "image/geometry.h"
#include "image/image.h"
#include "platform/console.h"

namespace {

constexpr uint64_t kTopBank = 0x10000;
constexpr uint64_t kVgaCopyEnd = 0x1E000;  // from S - 0x20000: the end of the searched blocks

// The callers check the ranges against the image first.
void fill(Image& img, uint64_t from, uint64_t len, uint8_t value) { image_fill(img, from, len, value); }

void copy_in(Image& img, uint64_t at, const Bytes& b, uint64_t len) { image_write(img, at, b.data(), len); }

// Only the message follows window_messages; the line end after it goes through plain con_printf
// either way.
void report_not_chipset(const AreaNames& n) {
    con_printf_to(n.window_messages, "%s isn't nVidia chipset BIOS ROM.\n", n.image.c_str());
    con_printf("\n");
}

// The real-mode segment the image's first byte has, by image size.
int64_t pmu_base(uint64_t size) {
    // The three listed sizes put the image's end at 1 MiB: 0x8000 * 16 + 0x80000 = 0x100000. Other
    // sizes get base 0, so their segment is taken as counted from address 0.
    switch (size) {
        case 0x20000: return 0xE000;
        case 0x40000: return 0xC000;
        case 0x80000: return 0x8000;
        default: return 0;
    }
}

}  // namespace

void report_area_too_small(const AreaNames& n) {
    con_printf_to(n.window_messages, "%s have not enough space for adding ROM.\n", n.image.c_str());
    con_printf("\n");
}

MarkerBlock find_marker_block(const Bytes& img, const char* marker) {
    MarkerBlock m;
    // A smaller image would make the subtraction below wrap around.
    if (img.size() < 0x20000) return m;
    const uint64_t base = img.size() - 0x20000;
    const uint32_t r = paragraph_marker_search(img, base, marker, false);
    // The search result lies just past the block, so a value under 16 would put the block's start
    // before the searched region.
    if (r >= kParagraphLimit || r < 16) return m;
    m.found = true;
    m.after = r;
    m.pos = base + r - 16;
    return m;
}

MarkerArea read_marker_area(const Bytes& img, const char* marker) {
    MarkerArea a;
    const MarkerBlock m = find_marker_block(img, marker);
    if (!m.found) return a;
    a.found = true;
    a.start = get16(img, m.pos + 8);
    a.end = get16(img, m.pos + 10);
    // With start 0x4000 in a 0x80000-byte image this gives 0x74000. The subtraction cannot wrap,
    // because find_marker_block finds nothing in an image under 0x20000 bytes.
    a.from = img.size() - kTopBank + a.start;
    return a;
}

PmuTarget read_pmu_target(const Bytes& img) {
    PmuTarget t;
    const MarkerBlock m = find_marker_block(img, "*NVDPMU*");
    if (!m.found) return t;
    t.found = true;
    t.limit = uint64_t{get16(img, m.pos + 8)} * 1024;
    // Example for a 0x80000-byte image: segment 0xF000, offset 0x0100 gives (0xF000 - 0x8000) * 16
    // + 0x100 = 0x70100. The arithmetic is signed so that a segment below the base comes out
    // negative, which add_pmu_rom refuses.
    t.target = (int64_t{get16(img, m.pos + 10)} - pmu_base(img.size())) * 16 + get16(img, m.pos + 12);
    return t;
}

AreaResult place_boot_vga_copy(Image& image, const MarkerBlock& m, const Bytes& rom, uint64_t length,
                               const AreaNames& n) {
    const Bytes& img = image.data;
    // Room runs from just past the marker block to S - 0x2000: after = 0x1A010 leaves 0x3FF0
    // bytes.
    const uint64_t room = kVgaCopyEnd - m.after;
    if (room < length) {
        report_area_too_small(n);
        return AreaResult::failed;
    }
    const uint64_t at = img.size() - 0x20000 + m.after;
    // The whole room is checked, not just the ROM's length, because the 0xFF fill reaches to its
    // end.
    if (!span_ok(img.size(), at, room)) {
        con_printf("/btvga: the BtBkVgaRom area runs past the end of the image.\n");
        return AreaResult::failed;
    }
    // copy_in reads `length` bytes from the buffer whatever its size, so a short file has to be
    // refused here. A longer one is accepted and its tail ignored.
    if (rom.size() < length) {
        con_printf("/btvga: %s is shorter than the %Xh bytes its length byte gives.\n", n.input.c_str(),
                   static_cast<unsigned>(length));
        return AreaResult::failed;
    }
    con_printf("Adding %s into BootBlock ..... ", n.input.c_str());
    copy_in(image, at, rom, length);
    fill(image, at + length, room - length, 0xFF);
    con_printf("Success\n");
    return AreaResult::done;
}

AreaResult place_boot_vga_record(Image& image, const MarkerArea& a, const Bytes& archive, const AreaNames& n) {
    const Bytes& img = image.data;
    // Kept signed: an end below the start gives a negative room, which the size test refuses
    // before it is cast to unsigned.
    const int64_t room = int64_t{a.end} - a.start;
    const int64_t size = static_cast<int64_t>(archive.size());
    // The archive must be smaller than the area, so at least one 0xFF byte follows it.
    if (size == 0 || size >= room) {
        report_area_too_small(n);
        return AreaResult::failed;
    }
    if (!span_ok(img.size(), a.from, static_cast<uint64_t>(room))) {
        con_printf("/btvga: the *BT-VGA* area runs past the end of the image.\n");
        return AreaResult::failed;
    }
    con_printf("Adding %s into BootBlock ..... ", n.input.c_str());
    copy_in(image, a.from, archive, archive.size());
    fill(image, a.from + archive.size(), static_cast<uint64_t>(room - size), 0xFF);
    con_printf("Success\n");
    return AreaResult::done;
}

AreaResult add_memory_module(Image& image, const Bytes& module, const AreaNames& n) {
    const Bytes& img = image.data;
    const MarkerArea a = read_marker_area(img, "*NVDAMM*");
    if (!a.found) {
        report_not_chipset(n);
        return AreaResult::failed;
    }
    const int64_t room = int64_t{a.end} - a.start;
    // Unlike the packed VGA record, a module may fill the area exactly; the fill length is then 0.
    // A negative room is refused here too.
    if (room < static_cast<int64_t>(module.size())) {
        report_area_too_small(n);
        return AreaResult::failed;
    }
    if (!span_ok(img.size(), a.from, static_cast<uint64_t>(room))) {
        con_printf("/NVMM: the *NVDAMM* area runs past the end of the image.\n");
        return AreaResult::failed;
    }
    con_printf("Adding %s into BootBlock .....(Start %x) ", n.input.c_str(), a.start);
    copy_in(image, a.from, module, module.size());
    fill(image, a.from + module.size(), static_cast<uint64_t>(room) - module.size(), 0x00);
    con_printf("Success\n");
    return AreaResult::done;
}

AreaResult add_pmu_rom(Image& image, const Bytes& rom, const AreaNames& n) {
    const Bytes& img = image.data;
    const PmuTarget t = read_pmu_target(img);
    if (!t.found) {
        report_not_chipset(n);
        return AreaResult::failed;
    }
    // The limit was already turned into bytes: a marker word of 64 allows up to 65536 bytes, that
    // size included.
    if (rom.size() > t.limit) {
        report_area_too_small(n);
        return AreaResult::failed;
    }
    // Has to come before the cast to uint64_t below, which would turn a negative target into a
    // huge offset.
    if (t.target < 0) {
        con_printf("/NVPMU: the PMU ROM's place lies below the start of the image.\n");
        return AreaResult::failed;
    }
    if (!span_ok(img.size(), static_cast<uint64_t>(t.target), rom.size())) {
        con_printf("/NVPMU: the PMU ROM (%Xh bytes at %Xh) runs past the end of the image.\n",
                   static_cast<unsigned>(rom.size()), static_cast<unsigned>(t.target));
        return AreaResult::failed;
    }
    con_printf("Adding %s into BIOS .....(Start %x) ", n.input.c_str(), static_cast<unsigned>(t.target));
    copy_in(image, static_cast<uint64_t>(t.target), rom, rom.size());
    con_printf(".....Success\n");
    return AreaResult::done;
}
