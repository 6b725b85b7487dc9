// The component listing (/d): one row per module with its sizes, the special
// areas, holes, the space totals, boot-block notes and the arena table.
#pragma once
#include <cstdint>

struct Run;
struct RecordHeader;

// What the rows add up while the chain is listed.
struct ListingState {
    uint32_t bios_space = 0;  // System BIOS record length + 1, at least 0x10000
    uint32_t total = 0;       // bios_space plus every module row's record length
    int row = 0;
};

// "%01X%04Xh(%.2fK)"; `single` passes the kilobytes through single precision.
void print_size(uint32_t v, bool single = true);

void print_listing_heading(Run& run, ListingState& st);
void print_module_row(Run& run, ListingState& st, const RecordHeader& h);

struct ListOptions {
    bool copy_microcode = true;  // the walk copies the CPU microcode module out
};
void list_components(Run& run, const ListOptions& opt = ListOptions{});
