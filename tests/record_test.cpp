#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/record.h"
#include "lh5/crc16.h"

TEST(Crc16, CheckValueOfDigits) {
    const char* text = "123456789";
    EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(text), 9), 0xBB3D);
    // Table entries as the reflected polynomial gives them.
    EXPECT_EQ(crc16_table()[1], 0xC0C1);
    EXPECT_EQ(crc16_table()[128], 0xA001);
}

TEST(Crc16, UpdateInPiecesEqualsWhole) {
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint16_t whole = crc16(data, sizeof data);
    uint16_t pieces = crc16_update(crc16_update(0, data, 3), data + 3, 7);
    EXPECT_EQ(whole, pieces);
}

// Against the polynomial bit by bit, at every length and start offset that
// splits the input differently into the eight-byte steps.
TEST(Crc16, EqualsTheBitwiseCrcAtEveryLength) {
    uint8_t data[300];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 3) * 7);
    auto bitwise = [](uint16_t crc, const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
        return crc;
    };
    for (size_t start = 0; start < 9; ++start)
        for (size_t len = 0; start + len <= sizeof data; len += 1 + len / 16)
            ASSERT_EQ(crc16_update(0x1234, data + start, len), bitwise(0x1234, data + start, len)) << start << " " << len;
}

TEST(TypeIdText, Fields) {
    struct Case {
        const char* text;
        uint16_t type_id;
        uint16_t id_offset;
    } cases[] = {
        {"40A0:0", 0x40A0, 0}, {"7000:0", 0x7000, 0}, {"abc", 0, 0x0ABC}, {"4080:0", 0x4080, 0},
        {":5", 0, 5},          {"80G0:0", 0x8000, 0}, {"1:2:3", 2, 3},    {"40c0:1", 0x40C0, 1},
    };
    for (const Case& c : cases) {
        TypeIdFields f = parse_type_id_text(c.text);
        EXPECT_EQ(f.type_id, c.type_id) << c.text;
        EXPECT_EQ(f.id_offset, c.id_offset) << c.text;
    }
}

namespace {

// A record as the packer lays it out, with a stored name of `name`.
Bytes make_record(const std::string& name, uint32_t packed, uint16_t type_id) {
    Bytes r(27 + name.size() + packed + 1, 0);
    r[0] = static_cast<uint8_t>(25 + name.size());
    memcpy(&r[2], "-lh5-", 5);
    put32(&r[7], packed);
    put32(&r[11], packed * 2);
    put16(&r[17], type_id);
    r[19] = 0x20;
    r[20] = 0x01;
    r[21] = static_cast<uint8_t>(name.size());
    memcpy(&r[22], name.data(), name.size());
    r[24 + name.size()] = 0x20;
    r[1] = compute_header_sum(r.data());
    return r;
}

}  // namespace

TEST(Record, HeaderFieldsAndLength) {
    Bytes r = make_record("original.tmp", 100, 0x4080);
    RecordHeader h = read_record_header(r, 0);
    EXPECT_EQ(h.header_size, 37);
    EXPECT_EQ(h.packed_size, 100u);
    EXPECT_EQ(h.original_size, 200u);
    EXPECT_EQ(h.type_id, 0x4080);
    EXPECT_EQ(record_length(h), 37u + 3 + 100);
    std::string name;
    ASSERT_TRUE(record_name(h, &name));
    EXPECT_EQ(name, "original.tmp");
    EXPECT_FALSE(is_end_of_chain(h));
}

TEST(Record, HeaderSumCoversOffsetsTwoOn) {
    Bytes r = make_record("a.rom", 10, 0x4000);
    unsigned sum = 0;
    for (size_t i = 2; i < 2u + r[0]; ++i) sum += r[i];
    EXPECT_EQ(r[1], static_cast<uint8_t>(sum));
    // Renumbering the type ID without a new sum leaves a stale sum; updating mends it.
    r[17] = 0x81;
    EXPECT_NE(compute_header_sum(r.data()), r[1]);
    ASSERT_TRUE(update_header_sum(r, 0));
    EXPECT_EQ(compute_header_sum(r.data()), r[1]);
}

TEST(Record, EndOfChain) {
    Bytes erased(64, 0xFF);
    EXPECT_TRUE(is_end_of_chain(read_record_header(erased, 0)));
    Bytes r = make_record("x", 5, 0x4000);
    put32(&r[7], 0xFFFFFFFF);  // erased size ends the walk even with "-lh"
    EXPECT_TRUE(is_end_of_chain(read_record_header(r, 0)));
    Bytes other = make_record("x", 5, 0x4000);
    other[6] = '6';  // any fifth method character still counts as a record
    EXPECT_FALSE(is_end_of_chain(read_record_header(other, 0)));
    other[3] = 'z';
    EXPECT_TRUE(is_end_of_chain(read_record_header(other, 0)));
}

TEST(Record, ReadsNearTheEndAsErased) {
    Bytes r = make_record("name", 0, 0x4000);
    r.resize(10);  // cut inside the packed size
    RecordHeader h = read_record_header(r, 0);
    EXPECT_EQ(h.packed_size, 0xFF000000u);  // the missing top byte reads as erased
    RecordHeader past = read_record_header(r, 1000);
    EXPECT_TRUE(is_end_of_chain(past));
    std::string name;
    Bytes longname = make_record(std::string(60, 'n'), 0, 0x4000);
    EXPECT_FALSE(record_name(read_record_header(longname, 0), &name));
    EXPECT_FALSE(update_header_sum(r, 0));  // the header does not fit the buffer
}
