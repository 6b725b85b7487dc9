/*
 * Checks the conversion of plain text into a document made of a 22-byte header, zero-terminated
 * lines and a table of 16-bit line addresses. Most tests convert a string, let `parse` find the
 * table through the header words at 18 and 20, and follow its entries to the text with `line_at`.
 * Addresses can pass 64 KiB, so they go through `decode` before use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "content/mib_document.h"
#include "temp_dir.h"

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Lines start at even addresses, which frees bit 0 to carry bit 16 of the address: 0x001C stays
// 28, while 0x0003 means 0x10002.
uint32_t decode(uint16_t stored) { return stored & 1 ? 0x10000u | (stored & 0xFFFEu) : stored; }

struct Doc {
    Bytes bytes;
    uint32_t table_start, table_end;
    std::vector<uint32_t> starts;
};

// Needs at least the 22 header bytes. The table is read to the end of the data and not to
// `table_end`, so a test can check that the two agree.
Doc parse(const Bytes& b) {
    Doc d;
    d.bytes = b;
    d.table_start = decode(le16(&b[18]));
    d.table_end = decode(le16(&b[20]));
    for (uint32_t at = d.table_start; at + 1 < b.size(); at += 2) d.starts.push_back(decode(le16(&b[at])));
    return d;
}

std::string line_at(const Bytes& b, uint32_t at) {
    std::string s;
    while (at < b.size() && b[at]) s.push_back(static_cast<char>(b[at++]));
    return s;
}

}  // namespace

TEST(MibDocument, TwoShortLines) {
    // "AB" takes its 0 and one pad byte, so "C" starts at 26. With its own 0 the text ends at 28,
    // where the table of two words (22 and 26) runs to 32.
    const uint8_t want[] = {'-', 'M', 'I', 'B', '-', 0x0B, 0x0C, 0x01, 0x00, 0x03, 0x01, 0x04, 0x4E, 0x17, 0x05, 0x01,
                            0x04, 0x00, 28, 0, 32, 0, 'A', 'B', 0, 0, 'C', 0, 22, 0, 26, 0};
    EXPECT_EQ(convert_mib_document(text("AB\nC\n")), Bytes(want, want + sizeof want));
}

TEST(MibDocument, EmptyInputsGiveTheHeaderOnly) {
    // The literal is split because "\xFFAB" would be read as one long hex escape.
    for (const std::string& s : {std::string(), std::string("\xFF" "AB\n")}) {
        Bytes b = convert_mib_document(text(s));
        ASSERT_EQ(b.size(), 22u);
        EXPECT_EQ(le16(&b[18]), 22);
        EXPECT_EQ(le16(&b[20]), 22);
    }
}

TEST(MibDocument, LinesTabsAndTheirEnds) {
    struct Case {
        const char* name;
        std::string in;
        std::vector<std::string> lines;  // the listed lines, in order
        uint32_t table_start;
    } cases[] = {
        {"wrap at 78", std::string(100, 'x') + "\n", {std::string(78, 'x'), std::string(22, 'x')}, 126},
        {"78 then a line feed", std::string(78, 'y') + "\nz\n", {std::string(78, 'y'), "z"}, 104},
        {"tab in column 3", "abc\td\n", {"abc     d"}, 32},
        {"tab in column 0", "\tq\n", {"        q"}, 32},
        {"tab across the wrap", std::string(76, 'a') + "\tb\n", {std::string(76, 'a') + "  ", "  b"}, 106},
        {"carriage return and high bytes", "a\r\x80\n", {"a\r\x80"}, 26},
        {"0xFF ends the input", "AB\nCD\xFF" "EF\n", {"AB"}, 30},
        {"unterminated last line", "AB\nCD", {"AB"}, 30},
    };
    // A line takes its characters, a 0 and padding to an even length. The wrap at 78 thus gives 22
    // + 80 + 24 = 126. A tab in column 76 reaches for column 80, so two of its spaces land on each
    // line. Text after the last line feed takes room but gets no table entry: "AB\nCD" starts its
    // table at 30.
    for (const Case& k : cases) {
        Doc d = parse(convert_mib_document(text(k.in)));
        EXPECT_EQ(d.table_start, k.table_start) << k.name;
        EXPECT_EQ(d.table_start % 2, 0u) << k.name;
        EXPECT_EQ(d.table_end, d.bytes.size()) << k.name;
        ASSERT_EQ(d.starts.size(), k.lines.size()) << k.name;
        for (size_t i = 0; i < k.lines.size(); ++i) EXPECT_EQ(line_at(d.bytes, d.starts[i]), k.lines[i]) << k.name;
    }
    // A single line without a line feed is padded so that the table starts evenly.
    Doc single = parse(convert_mib_document(text("AB")));
    EXPECT_EQ(single.bytes.size(), 26u);
    EXPECT_EQ(single.table_start, 26u);
    EXPECT_TRUE(single.starts.empty());
}

TEST(MibDocument, PastSixtyFourKiB) {
    std::string in;
    const int lines = 1200;
    for (int i = 0; i < lines; ++i) {
        char head[8];
        snprintf(head, sizeof head, "%05d", i);
        in += head + std::string(72, 'a' + i % 26) + "\n";
    }
    Bytes b = convert_mib_document(text(in));
    Doc d = parse(b);
    ASSERT_GT(b.size(), 0x10000u);
    EXPECT_EQ(b[0xFFFF], 0);
    ASSERT_EQ(d.starts.size(), static_cast<size_t>(lines));
    int high = 0;
    for (int i = 0; i < lines; ++i) {
        const uint32_t at = d.starts[i];
        ASSERT_EQ(at % 2, 0u);
        const uint16_t stored = le16(&b[d.table_start + 2 * i]);
        EXPECT_EQ(stored & 1, at >= 0x10000 ? 1 : 0) << i;
        high += at >= 0x10000;
        char head[8];
        snprintf(head, sizeof head, "%05d", i);
        ASSERT_EQ(std::memcmp(&b[at], head, 5), 0) << i;
        // The line that spans 0xFFFF keeps all its characters after the forced 0.
        std::string line = line_at(b, at);
        // The added "|" marks the join, so the split line counts 71 + 1 + 6 = 78 and the others
        // 77.
        if (at < 0xFFFF && at + 80 > 0xFFFF) line += "|" + line_at(b, 0x10000);
        EXPECT_EQ(line.size(), at < 0xFFFF && at + 80 > 0xFFFF ? 78u : 77u) << i;
    }
    EXPECT_GT(high, 0);
    EXPECT_EQ(d.table_end, b.size());
}

TEST(MibDocument, LongInputsAreCutBelowTheLimit) {
    std::string lines;
    while (lines.size() < 200 * 1024) lines += "a line of text\tand a tab\n";
    struct Case {
        const char* name;
        std::string in;
    } cases[] = {
        {"lines", lines},
        {"one long line", std::string(200 * 1024, 'x')},
        {"tabs only", std::string(200 * 1024, '\t')},
    };
    for (const Case& k : cases) {
        Doc d = parse(convert_mib_document(text(k.in)));
        // An address has 17 bits, so 0x20000 could not be stored as the table's end. The lower
        // bound shows that no more than 100 bytes of the room are given up.
        EXPECT_LT(d.bytes.size(), 0x20000u) << k.name;
        EXPECT_GT(d.bytes.size(), 0x20000u - 100) << k.name;
        EXPECT_EQ(d.table_end, d.bytes.size()) << k.name;
        EXPECT_EQ(d.table_start + 2 * d.starts.size(), d.table_end) << k.name;
        uint32_t prev = 0;
        // Strictly rising starts below the table rule out duplicates and entries that point into
        // the table itself.
        for (uint32_t s : d.starts) {
            ASSERT_GT(s, prev) << k.name;
            ASSERT_LT(s, d.table_start) << k.name;
            prev = s;
        }
    }
}

TEST(MibDocument, FileFormReadsWhatCanMatter) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string big;
    while (big.size() < 1024 * 1024) big += "0123456789 abcdefghij\n";
    ASSERT_TRUE(write_file("doc.txt", text(big)));
    // The text is far longer than the output can hold, so the file form must cut it at the same
    // place as the memory form.
    ASSERT_TRUE(convert_mib_document("doc.txt", kMibWorkFile));
    EXPECT_EQ(read_file(kMibWorkFile), convert_mib_document(text(big)));
}
