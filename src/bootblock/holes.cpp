#include "bootblock/holes.h"

#include <cstring>
#include <string>

#include "platform/console.h"

namespace {

constexpr uint64_t kTableWindow = 65536;
constexpr uint64_t kTableSpan = 4096;
constexpr uint64_t kSlotSize = 32;
constexpr uint16_t kDirectoryEnd = 0xFFFF;

}  // namespace

bool find_hole_table(const Bytes& img, uint64_t* pos) {
    if (img.size() < 0x1FFFF) return false;
    const uint64_t base = img.size() - 0x1FFFF;
    for (uint64_t i = 0; i < kTableWindow - 6; ++i) {
        if (bytes_match(img, base + i, "*HOLE*", 6)) {
            *pos = base + i;
            return true;
        }
    }
    return false;
}

void list_holes(const Bytes& img) {
    uint64_t table;
    if (!find_hole_table(img, &table)) {
        con_printf("\n");
        return;
    }
    const uint32_t total_units = get16(img, table + 6);
    const uint64_t dir = uint64_t{get16(img, table + 8)} * 4096;
    for (uint64_t off = 0; off + kSlotSize <= kTableSpan; off += kSlotSize) {
        const uint64_t slot = dir + off;
        if (!span_ok(img.size(), slot, kSlotSize)) break;
        const uint16_t id = le16(&img[slot]);
        if (id == kDirectoryEnd) break;
        if (id == 0) continue;
        const uint32_t size = le32(&img[slot + 2]);
        const double kb = static_cast<float>(size) / 1024.0f;
        const char* name = reinterpret_cast<const char*>(&img[slot + 6]);
        con_printf("(SP) HOLE%d           ", static_cast<int>(id) - 0x90);
        con_printf("  %Xh(%.2fK)", size, kb);
        con_set_column(40);
        con_printf("  %Xh(%.2fK)", size, kb);
        con_set_column(60);
        con_printf("%s\n", std::string(name, strnlen(name, kSlotSize - 6)).c_str());
    }
    const uint32_t space = total_units * 4096;
    con_printf("\n  Total hole area space      = ");
    con_printf("%1X%04Xh", space >> 16, space & 0xFFFF);
    con_printf("(%.2fK)\n", static_cast<double>(static_cast<float>(space) / 1024.0f));
}
