// CRC-16 of module data, as archives of this format carry it (reflected 0xA001, initial 0).
#pragma once
#include <cstddef>
#include <cstdint>

uint16_t crc16_update(uint16_t crc, const uint8_t* data, size_t len);
inline uint16_t crc16(const uint8_t* data, size_t len) { return crc16_update(0, data, len); }
const uint16_t* crc16_table();
