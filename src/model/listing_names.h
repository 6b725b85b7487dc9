// The names the component listing gives module type IDs.
#pragma once
#include <cstdint>
#include <string>

// The exact text of a module row's name column, blanks included: most names
// are 16 characters wide, a few are not.
std::string listing_name(uint16_t type_id, uint16_t id_offset);

struct Edition;
// The same for an edition: types that only switches beyond its own brought
// are named as any unknown type.
std::string listing_name(uint16_t type_id, uint16_t id_offset, const Edition& ed);

// The slot letter or number the row's name carries ("1", "A", "12"); empty when none.
std::string listing_slot(uint16_t type_id, const Edition& ed);

// The name of a record in the boot-block arena table.
std::string arena_listing_name(uint16_t type_id, uint16_t id_offset);
