// Images for the listing tests: a System BIOS record of a chosen length and
// stored modules, and the texts every listing of them starts with.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "e2e_fixtures.h"
#include "image_builder.h"
#include "module_content.h"

inline const char kHeading[] =
    "\n              ********     list.bin BIOS component ********\n\n"
    " No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n"
    "===============================================================================\n";

inline ModuleSpec stored(uint16_t id, const std::string& name, size_t size, uint16_t id_offset = 0) {
    ModuleSpec m;
    m.type_id = id;
    m.id_offset = id_offset;
    m.name = name;
    m.data = make_code(size, id);
    m.packing = Packing::stored;
    return m;
}

// A 1 MiB image whose System BIOS record is exactly `bios_length` bytes long.
inline ImageSpec listing_spec(uint32_t bios_length) {
    ImageSpec s = basic_image_spec(0x100000);
    s.system_bios.packing = Packing::lh5_runs;
    s.system_bios.record_length = bios_length;
    return s;
}

inline const char kMicrocodeHeading[] = "\n                          ** Micro Code Information **\n";

using e2e_fixture::build;
