// Image geometry: the positions found once per run.
#pragma once
#include <cstdint>

struct Geometry {
    uint64_t size = 0;
    bool split_boot_block = false;
};

struct Run;
// Finds the geometry of run.image; false when the image cannot be edited.
bool discover_geometry(Run& run);
