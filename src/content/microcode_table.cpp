/*
 * Prints the microcode updates of an image as a table, taken from up to three places in turn: the
 * fixed area found through the boot block signature, a separate module file, and the block behind
 * the extension pointer. The heading is chosen first and sets the starting column. That column is
 * then handed from entry to entry across all three places, so the cells continue on the same line.
 * Outside the patch layout, an entry is shown only if it passes one of two checksum tests.
 */
#include "content/microcode_table.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/files.h"

namespace {

// The flags are compared as a whole value, so a combination such as 3 gets the default. Each name
// is padded to six characters to keep the cells aligned.
const char* socket_name(uint8_t flags, uint8_t family) {
    switch (flags) {
        case 1:
        case 2: return family == 0x0F ? "SERVER" : "SLOT1 ";
        case 4: return family >= 0x0F ? "PGA478" : "SLOT2 ";
        case 8: return "MOBILE";
        case 16: return family >= 0x0F ? "PGA423" : "PPGA  ";
        default: return "SLOT1 ";
    }
}

// `len` bytes of `src` from `start`, cut at the end of `src`.
Bytes slice(const Bytes& src, uint64_t start, uint64_t len) {
    // Returning early keeps the subtraction below from wrapping, and taking the minimum before
    // adding avoids an overflow of start + len.
    if (start >= src.size()) return {};
    uint64_t n = std::min<uint64_t>(len, src.size() - start);
    return Bytes(src.begin() + static_cast<ptrdiff_t>(start), src.begin() + static_cast<ptrdiff_t>(start + n));
}

// The label must be nine characters wide, as both labels in use are, or the columns shift.
void print_bridge_heading(const char* id_label) {
    con_printf("    Bridge ID                          |     Bridge ID                         \n");
    con_printf(" North    South     %s  CPUID   |  North    South     %s  CPUID  \n", id_label, id_label);
    con_printf("---------------------------------------+----------------------------------------");
}

}  // namespace

bool fixed_microcode_start(const Bytes& image, const MicrocodePlaces& places, uint64_t* start) {
    if (!places.signature_found) return false;
    // The signature is followed by a 16-bit pointer that lacks the upper address bits. Small
    // images add it to the window base; from 0x50000 bytes up, the upper bits come from the
    // position of the block. With pointer 0x8123 and position 0x7E000, the earlier form gives
    // 0x78120 and the current one 0x78100.
    const uint16_t m = get16(image, places.signature + 6 + 27);
    if (image.size() < 5 * 0x10000ull)
        *start = places.window_base + m;
    else if (places.earlier_form)
        *start = (m & 0xFFF0u) + (places.block_position & 0xF0000u);
    else
        *start = (m & 0xFF00u) + (places.block_position & 0xFF0000u);
    return true;
}

bool microcode_intel_entry(const Bytes& buf, uint64_t off, uint32_t size) {
    uint32_t sum = 0;
    for (uint64_t i = 0; i + 4 <= size; i += 4) sum += get32(buf, off + i);
    if (sum != 0) return false;
    // An all-zero entry also sums to zero, so the sum alone is not enough: each of the first six
    // header values must be nonzero.
    for (uint64_t field = 0; field <= 0x14; field += 4)
        if (get32(buf, off + field) == 0) return false;
    return true;
}

bool microcode_bridge_entry(const Bytes& buf, uint64_t off) {
    uint32_t sum = 0;
    // The sum covers 0x700 bytes from 0x40, whatever size the entry states, and has to equal the
    // value stored at 0x0C.
    for (uint64_t i = 0x40; i < 0x740; i += 4) sum += get32(buf, off + i);
    return sum == get32(buf, off + 0x0C);
}

// Here c is the column where the next separator goes, and the caller must pass the returned value
// to the next call. An entry that passes neither test prints nothing and leaves c as it was. In
// bridge mode the tests are skipped.
int print_microcode_entry(const Bytes& buf, uint64_t off, int c, uint32_t size, bool bridge_mode) {
    const uint32_t patch_id = get32(buf, off + 0x04);
    const uint32_t north = get32(buf, off + 0x10), south = get32(buf, off + 0x14);
    const uint32_t cpuid = get32(buf, off + 0x18);
    if (bridge_mode) {
        con_printf("%08X", north);
        con_printf(" %08X", south);
        con_printf("   %08X", patch_id);
        con_printf(" %08X", cpuid);
        con_set_column(c - 1);
        // Wide cells go two to a line: column 40 leads to 80, and 80 ends the line.
        if (c > 41) {
            con_printf("\n");
            return 40;
        }
        con_printf("| ");
        return c + 40;
    }
    if (microcode_intel_entry(buf, off, size)) {
        con_printf("%s", socket_name(get8(buf, off + 0x18), get8(buf, off + 0x0D)));
        con_printf(" %02X %08X", patch_id & 0xFF, get32(buf, off + 0x0C));
        con_set_column(c);
        // Narrow cells go four to a line: the column runs 18, 39, 60, 81, and the one at 81 ends
        // the line.
        if (c > 62) {
            con_printf("\n");
            c = 18;
        } else {
            con_printf("| ");
            c += 21;
        }
    }
    if (microcode_bridge_entry(buf, off)) {
        // Without bridge IDs the entry fits a narrow cell and steps by 21 instead of 40.
        const bool ids = north != 0 || south != 0;
        if (ids) {
            con_printf("%08X", north);
            con_printf(" %08X", south);
        }
        con_printf(" %08X ", patch_id);
        con_printf("%08X   ", cpuid);
        con_set_column(c);
        if (!ids) {
            if (c > 62) {
                con_printf("\n");
                c = 18;
            } else {
                con_printf(" |");
                c += 21;
            }
        } else if (c > 41) {
            con_printf("\n");
            c = 40;
        } else {
            con_printf("| ");
            c += 40;
        }
    }
    return c;
}

int print_earlier_microcode_entry(const Bytes& buf, uint64_t off, int c, uint32_t size) {
    // Shared by both kinds of entry, which therefore step by 21 columns alike.
    auto next_column = [&c] {
        con_set_column(c);
        if (c < 63) {
            con_printf("|  ");
            c += 21;
        } else {
            con_printf("\n");
            c = 18;
        }
    };
    if (microcode_intel_entry(buf, off, size)) {
        con_printf("%s", socket_name(get8(buf, off + 0x18), get8(buf, off + 0x0D)));
        con_printf(" %02X   %04X", get32(buf, off + 0x04) & 0xFF, get32(buf, off + 0x0C) & 0xFFFF);
        next_column();
    }
    if (microcode_bridge_entry(buf, off)) {
        const uint32_t north = get32(buf, off + 0x10), south = get32(buf, off + 0x14);
        if (north != 0 || south != 0) {
            con_printf("%08X", north);
            con_printf(" %08X", south);
        }
        con_printf("     %04X", get32(buf, off + 0x04));
        con_printf("     %04X", get32(buf, off + 0x18));
        next_column();
    }
    return c;
}

void print_microcode_table(const Bytes& image, const MicrocodePlaces& places) {
    const bool earlier = places.earlier_form;
    const uint64_t area_size = earlier ? kEarlierFixedMicrocodeAreaSize : kFixedMicrocodeAreaSize;
    uint64_t fixed_start = 0;
    // Without a boot block the area reads as erased flash and lists nothing.
    Bytes fixed;
    if (fixed_microcode_start(image, places, &fixed_start)) fixed = slice(image, fixed_start, area_size);
    con_printf("\n                          ** Micro Code Information **\n");
    auto entry = [earlier](const Bytes& buf, uint64_t off, int c, uint32_t size) {
        return earlier ? print_earlier_microcode_entry(buf, off, c, size)
                       : print_microcode_entry(buf, off, c, size, false);
    };

    int c;
    // The first fixed entry decides the heading for the whole table. The starting column must
    // match the heading: 40 for wide cells, 18 for narrow ones.
    if (earlier && microcode_bridge_entry(fixed, 0)) {
        con_printf("    Bridge ID                          |     Bridge ID                         \n");
        con_printf(" North    South      Update ID  CPUID  |  North    South      Update ID  CPUID \n");
        con_printf("---------------------------------------+----------------------------------------");
        c = 40;
    } else if (earlier) {
        con_printf("Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID\n");
        con_printf("------------------+--------------------+--------------------+-------------------");
        c = 18;
    } else if (places.patch_layout) {
        print_bridge_heading("Patch  ID");
        c = 40;
    } else if (microcode_bridge_entry(fixed, 0)) {
        print_bridge_heading("Update ID");
        c = 40;
    } else {
        con_printf("Update ID  CPUID   | Update ID  CPUID   | Update ID  CPUID   | Update ID  CPUID \n");
        con_printf("-------------------+--------------------+--------------------+-------------------\n");
        c = 18;
    }

    // In the patch layout the fixed area is not listed; the earlier form takes precedence over
    // that layout.
    const bool patch_layout = places.patch_layout && !earlier;
    if (!patch_layout) {
        for (uint64_t off = 0; off < area_size; off += kMicrocodeEntrySize) {
            uint8_t first = get8(fixed, off);
            // The first erased or zero entry ends the area, even if more data follows.
            if (first == 0xFF || first == 0x00) break;
            c = entry(fixed, off, c, kMicrocodeEntrySize);
        }
    }

    if (places.microcode_size != 0) {
        Bytes module;
        if (file_read_all(places.cpu_file, module)) {
            // Entries past what the file holds would read as erased flash and
            // pass neither test.
            const uint64_t size = std::min<uint64_t>(places.microcode_size, module.size());
            for (uint64_t off = 0; off < size; off += kMicrocodeEntrySize)
                c = entry(module, off, c, kMicrocodeEntrySize);
            // The file is used up by the listing: once read, it is removed, so a second call needs
            // it written again.
            file_remove(places.cpu_file);
        }
    }

    if (places.extension_pointer) {
        // The block as far as it lies inside the image.
        const Bytes block = slice(image, places.ncpu_start, places.ncpu_size);
        const uint64_t size = block.size();
        if (patch_layout) {
            // Stops before an entry that does not lie completely inside the block.
            for (uint64_t off = 0; off + kMicrocodeEntrySize - 1 < size; off += kMicrocodeEntrySize)
                c = print_microcode_entry(block, off, c, kMicrocodeEntrySize, true);
        } else {
            uint64_t off = 0;
            for (;;) {
                // Entries here vary in length, so each one states where the next begins. Erased
                // flash reads as all ones and must be caught before it is taken for a length; zero
                // means the standard size. As the step is never zero, the loop moves on until an
                // erased entry or one reaching past the block.
                uint32_t total = get32(block, off + 0x20);
                if (total == 0xFFFFFFFFu) break;
                uint64_t s = total == 0 ? kMicrocodeEntrySize : total;
                if (off + s - 1 >= size) break;
                c = entry(block, off, c, static_cast<uint32_t>(s));
                off += s;
            }
        }
    }
}
