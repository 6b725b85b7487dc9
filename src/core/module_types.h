// Module type IDs: the values and families the tool tells modules apart by,
// and the type ID text that names them on the command line and to the packer.
#pragma once
#include <cstdint>
#include <string>

struct TypeFamily {
    uint16_t first;
    uint16_t last;
    bool holds(uint32_t id) const { return id >= first && id <= last; }
};

constexpr uint16_t kTypeLogo = 0x4000;
constexpr uint16_t kTypeMicrocode = 0x4001;
constexpr uint16_t kTypeSystemBios = 0x5000;

// Option ROM slots: VGA, PCI and ISA, one family for the replacement rules.
constexpr TypeFamily kVgaRomTypes{0x4080, 0x4085};
constexpr TypeFamily kPciRomTypes{0x4086, 0x409F};
constexpr TypeFamily kIsaRomTypes{0x40A0, 0x40A7};
constexpr TypeFamily kOptionRomTypes{0x4080, 0x40A7};
// ISA ROMs added with an address start their slots here, those without at 0x40A4.
constexpr uint16_t kIsaAddressedType = 0x40A0;
constexpr uint16_t kIsaPlainType = 0x40A4;
constexpr TypeFamily kAcpiSdtTypes{0x40C0, 0x40C9};

// Records that hold code rebased to the address of their data: the memory
// init and HT init modules and the numbered PE32 modules of the main block,
// the memory init module and the numbered PE32 modules of the boot-block arena.
constexpr uint16_t kTypeMinit = 0x4069;
constexpr uint16_t kTypeHtInit = 0x407A;
constexpr TypeFamily kMainPe32Types{0x407A, 0x407E};
constexpr TypeFamily kNumberedPe32Types{0x407B, 0x407E};  // 1 to 4, counted from kTypeHtInit
constexpr uint16_t kTypeBootMemInit = 0x3010;
constexpr TypeFamily kArenaTypes{0x3010, 0x3014};
constexpr TypeFamily kNumberedArenaTypes{0x3011, 0x3014};  // 1 to 4, counted from kTypeBootMemInit
inline bool is_relocatable_type(uint16_t id) {
    return id == kTypeMinit || kMainPe32Types.holds(id) || kArenaTypes.holds(id);
}
// The relocatable records an edition rebases when they move: the earlier
// edition knows only the memory-init module, and moves every other record as
// it lies rather than pointing its memory-init entry at foreign code.
inline bool rebased_on_move(uint16_t id, bool memory_init_only) {
    return memory_init_only ? id == kTypeMinit : is_relocatable_type(id);
}

struct TypeIdFields {
    uint16_t type_id;
    uint16_t id_offset;
};
// "4080:0" gives type ID 0x4080 and ID offset 0; non-hex characters count as 0.
TypeIdFields parse_type_id_text(const std::string& text);
