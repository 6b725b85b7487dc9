// The component listing (/d): one row per module with its sizes, the special
// areas, holes, the space totals, boot-block notes and the arena table.
#pragma once
#include <cstdint>

struct Run;

// "%01X%04Xh(%.2fK)"; `single` passes the kilobytes through single precision.
void print_size(uint32_t v, bool single = true);

// What the rows add up while the chain is listed.
struct ListingState {
    uint32_t bios_space = 0;  // System BIOS record length + 1, at least 0x10000
    uint32_t total = 0;       // bios_space plus every module row's record length
    int row = 0;
};
// Adds one module row's record length to the totals, as the listing does.
inline void listing_count(ListingState& st, uint32_t record_length) { st.total += record_length; }
// The System BIOS space the totals start from: its record length + 1, at least 0x10000.
uint32_t listing_bios_space(const Run& run);

// The space totals the listing prints, in unsigned 32-bit arithmetic: a
// negative figure is its two's complement, as the listing shows it.
struct ListingTotals {
    uint32_t space = 0;       // total compress code space
    uint32_t used = 0;        // total compressed code size, the special areas included
    uint32_t remain = 0;      // remain compress code space: the free space
    bool has_wasted = false;  // only with a top hole
    uint32_t wasted = 0;
};
ListingTotals listing_totals(const Run& run, const ListingState& st);

struct ListOptions {
    bool copy_microcode = true;  // the walk copies the CPU microcode module out
};
void list_components(Run& run, const ListOptions& opt = ListOptions{});
