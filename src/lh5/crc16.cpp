#include "lh5/crc16.h"

namespace {

// t[0] is the byte-wise table; t[k][b] is the CRC of byte b followed by k zero
// bytes, so eight bytes are folded in with eight independent look-ups.
struct CrcTables {
    uint16_t t[8][256];
    CrcTables() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned r = i;
            for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xA001u : r >> 1;
            t[0][i] = static_cast<uint16_t>(r);
        }
        for (int k = 1; k < 8; ++k)
            for (unsigned i = 0; i < 256; ++i)
                t[k][i] = static_cast<uint16_t>(t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8));
    }
};

const CrcTables g_tables;

}  // namespace

const uint16_t* crc16_table() { return g_tables.t[0]; }

uint16_t crc16_update(uint16_t crc, const uint8_t* data, size_t len) {
    const auto& t = g_tables.t;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const uint8_t* p = data + i;
        crc = static_cast<uint16_t>(t[7][(p[0] ^ crc) & 0xFF] ^ t[6][p[1] ^ (crc >> 8)] ^ t[5][p[2]] ^ t[4][p[3]] ^
                                    t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; i < len; ++i) crc = static_cast<uint16_t>(t[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}
