// Hole areas: fixed runs of 4 KiB pages described by the "*HOLE*" table.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/bytes.h"

// Where the hole table starts, searched one byte after the start of the top
// 128 KiB; false when the image has none.
bool find_hole_table(const Bytes& img, uint64_t* pos);

struct HoleEntry {
    uint16_t id;          // 0x90 + hole number
    uint16_t start_page;  // 4 KiB units
    uint16_t pages;
};
struct HoleTable {
    uint64_t pos = 0;              // the "*HOLE*" text
    uint16_t total_pages = 0;
    uint16_t directory_page = 0;   // the directory lies at this many 4 KiB from the start
    std::vector<HoleEntry> entries;
    bool ended = false;            // the 0xFFFF end mark came within the table's 4 KiB
};
// The hole table with its entries; false when the image has none.
bool read_hole_table(const Bytes& img, HoleTable* t);

// The listing's hole rows and the total hole space (a line end only when the
// image has no hole table).
void list_holes(const Bytes& img);
