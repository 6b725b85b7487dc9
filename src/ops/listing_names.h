// The names the component listing gives module type IDs.
#pragma once
#include <cstdint>
#include <string>

// The exact text of a module row's name column, blanks included: most names
// are 16 characters wide, a few are not.
std::string listing_name(uint16_t type_id, uint16_t id_offset);

// The name of a record in the boot-block arena table.
std::string arena_listing_name(uint16_t type_id, uint16_t id_offset);
