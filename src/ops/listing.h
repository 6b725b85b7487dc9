// The component listing (/d): one row per module with its sizes, the special
// areas, holes, the space totals, boot-block notes and the arena table.
#pragma once
#include <cstdint>

struct Run;

// "%01X%04Xh(%.2fK)"; `single` passes the kilobytes through single precision.
void print_size(uint32_t v, bool single = true);

struct ListOptions {
    bool copy_microcode = true;  // the walk copies the CPU microcode module out
};
void list_components(Run& run, const ListOptions& opt = ListOptions{});
