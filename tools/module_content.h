// Contents of the modules an image of this family carries, made up but laid
// out as the firmware and the tool expect them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"

// Code-like bytes from a seed (a linear congruential sequence).
Bytes make_code(size_t size, uint32_t seed);

struct OptionRomSpec {
    uint8_t blocks = 16;          // size in 512-byte blocks (byte 2)
    bool pci = true;              // with a "PCIR" structure behind the pointer at 0x18
    uint16_t vendor = 0x1234;
    uint16_t device = 0x0001;
    uint8_t base_class = 0x03;
    uint8_t sub_class = 0x00;
    uint32_t seed = 1;
};
// 0x55 0xAA, its length, a jump, and a last byte that makes all bytes sum to 0.
Bytes make_option_rom(const OptionRomSpec& plan);

// One update in the Intel layout: header fields, data, and a checksum that
// makes the 32-bit words sum to 0.
Bytes make_microcode_entry(uint32_t signature, uint32_t revision, uint32_t flags, uint32_t date,
                           uint32_t total_size = 2048);

// A 16-colour picture in the firmware's logo format ("VKBM", four bit planes, "RGB ").
Bytes make_logo16(uint16_t width, uint16_t height, uint32_t seed);

// An ACPI table with its header and a checksum byte that makes it sum to 0.
Bytes make_acpi_table(const char signature[4], const char oem_id[6], const char table_id[8], uint32_t length,
                      uint32_t seed);

// A font of 256 glyphs of 8 x 16 pixels.
Bytes make_font(uint32_t seed);

// A PE32 image laid out as in memory, one ".text" section holding `code`,
// linked at image_base; it ends in one 0x00 byte, as the tool's files do.
// Each offset in `abs_refs` (into `code`) holds a 32-bit absolute address
// inside the image, listed in a ".reloc" section as a type-3 relocation;
// offsets whose four bytes do not lie inside `code` are left out.
Bytes make_pe32(uint32_t image_base, const Bytes& code, const std::vector<uint32_t>& abs_refs = {});
// Where make_pe32 puts the code.
constexpr uint32_t kPe32CodeRva = 0x200;

// A chipset memory module with its "NVMM" text and three texts behind it.
Bytes make_memory_module(size_t size, const std::string& a, const std::string& b, const std::string& c);

// A PMU ROM whose byte 4 points 6 bytes past its version bytes.
Bytes make_pmu_rom(size_t size, uint8_t version, uint8_t build);
