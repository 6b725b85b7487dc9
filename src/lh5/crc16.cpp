#include "lh5/crc16.h"

namespace {

struct CrcTable {
    uint16_t t[256];
    CrcTable() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned r = i;
            for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xA001u : r >> 1;
            t[i] = static_cast<uint16_t>(r);
        }
    }
};

const CrcTable g_table;

}  // namespace

const uint16_t* crc16_table() { return g_table.t; }

uint16_t crc16_update(uint16_t crc, const uint8_t* data, size_t len) {
    const uint16_t* t = g_table.t;
    for (size_t i = 0; i < len; ++i) crc = static_cast<uint16_t>(t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}
