#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "image/record.h"
#include "lh5/crc16.h"
#include "lh5/pack.h"
#include "packing/pack_files.h"
#include "lh5_stream.h"
#include "platform/console.h"
#include "temp_dir.h"

// The archive name and type ID text handed to the packer.
struct PackNames {
    std::string archive_name = "bios.rom";
    std::string type_id_text = "7000:0";
};

using namespace lh5t;

namespace {

Bytes text_bytes(size_t n) {
    static const char kWords[] = "module chain record header option image boot block ";
    Bytes b(n);
    Rng rng(1);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 97 < 60 ? kWords[i % 52] : 'a' + rng.below(26));
    return b;
}

Bytes noise(size_t n, uint64_t seed) {
    Rng rng(seed);
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng.next());
    return b;
}

struct Packed {
    PackResult result;
    std::string out, err;
    std::string input;  // the caller's input name afterwards
};

Packed pack(const PackNames& s, const std::string& input, unsigned options, const char* stored = nullptr) {
    Packed p;
    p.input = input;
    testing::internal::CaptureStderr();
    con_capture_begin();
    p.result = pack_module(s.archive_name, s.type_id_text, p.input, options, stored);
    p.out = con_capture_end();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

struct Unpacked {
    UnpackStatus status;
    std::string out, err;
};

Unpacked unpack(const PackNames& s) {
    Unpacked u;
    testing::internal::CaptureStderr();
    con_capture_begin();
    u.status = unpack_module(s.archive_name);
    u.out = con_capture_end();
    u.err = testing::internal::GetCapturedStderr();
    return u;
}

std::string ratio_line(uint32_t packed, uint32_t original) {
    unsigned r = pack_ratio(packed, original);
    return " " + std::to_string(r / 10) + "." + std::to_string(r % 10) + "%\n";
}

// A stored record with an extension header of `ext` bytes between header and data.
Bytes stored_with_extension(const Bytes& data, const Bytes& ext) {
    Bytes a = archive("-lh0-", data, static_cast<uint32_t>(data.size()), 0);
    size_t hs = a[0];
    put16(&a[hs], static_cast<uint16_t>(ext.size()));
    a[1] = compute_header_sum(a.data());
    a.insert(a.begin() + static_cast<long>(hs + 2), ext.begin(), ext.end());
    return a;
}

// Runs the statement with standard output sent to the error stream, where death tests look.
// Files beyond a few bytes fail to write, as on a full disk.
inline void limit_file_size() {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = {16, 16};
    setrlimit(RLIMIT_FSIZE, &r);
}

#define EXPECT_FATAL(statement, message)                                       \
    EXPECT_EXIT(                                                               \
        {                                                                      \
            dup2(2, 1);                                                        \
            statement;                                                         \
        },                                                                     \
        testing::ExitedWithCode(1), "^" message "\n$")

}  // namespace

TEST(PackLayout, EmptyInputIsStoredWithAZeroRatio) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(write_file("empty.bin", {}));
    PackNames s;
    Packed p = pack(s, "empty.bin", kPackVerbose, "original.tmp");
    ASSERT_EQ(p.result, PackResult::ok);
    EXPECT_EQ(p.out, "Adding original.tmp  0.0%\n");
    Bytes want = {37, 0, '-', 'l', 'h', '0', '-', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x70, 0x20, 0x01, 12};
    for (char c : std::string("original.tmp")) want.push_back(static_cast<uint8_t>(c));
    want.insert(want.end(), {0, 0, 0x20, 0, 0, 0x00});
    want[1] = compute_header_sum(want.data());
    EXPECT_EQ(read_file("bios.rom"), want);
    EXPECT_FALSE(file_exists("tempbios.rom"));
}

TEST(PackLayout, RandomDataIsStoredAtItsFullSize) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Bytes data = noise(5000, 2);
    ASSERT_TRUE(write_file("r.bin", data));
    PackNames s;
    Packed p = pack(s, "r.bin", kPackVerbose);
    ASSERT_EQ(p.result, PackResult::ok);
    EXPECT_EQ(p.out, "Adding r.bin  100.0%\n");
    Bytes a = read_file("bios.rom");
    ASSERT_EQ(a.size(), 27 + 5 + 5000 + 1u);
    RecordHeader h = read_record_header(a, 0);
    EXPECT_EQ(std::string(a.begin() + 2, a.begin() + 7), "-lh0-");
    EXPECT_EQ(h.packed_size, 5000u);
    EXPECT_EQ(h.original_size, 5000u);
    EXPECT_EQ(le16(&a[27]), crc16(data.data(), data.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), a.begin() + 32));
    EXPECT_EQ(a.back(), 0);
}

TEST(PackLayout, StoreOptionNeverRunsTheEncoder) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Bytes data = text_bytes(20000);  // would compress, and print two dots on the way
    ASSERT_TRUE(write_file("t.txt", data));
    PackNames s;
    Packed loud = pack(s, "t.txt", kPackStore | kPackVerbose);
    EXPECT_EQ(loud.out, "Adding t.txt  100.0%\n");
    Bytes a = read_file("bios.rom");
    EXPECT_EQ(std::string(a.begin() + 2, a.begin() + 7), "-lh0-");
    EXPECT_EQ(le32(&a[7]), 20000u);
    Packed quiet = pack(s, "t.txt", kPackStore);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(read_file("bios.rom"), a);
}

TEST(PackLayout, RatioLineFollowsTheRecordSizes) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Bytes data = text_bytes(20000);
    ASSERT_TRUE(write_file("t.txt", data));
    PackNames s;
    Packed p = pack(s, "t.txt", kPackVerbose);
    Bytes a = read_file("bios.rom");
    ASSERT_GE(a.size(), 32u);
    const bool compressed = a[5] == '5';
    const uint32_t packed = le32(&a[7]);
    EXPECT_EQ(le32(&a[11]), 20000u);
    EXPECT_EQ(a.size(), 32u + packed + 1);
    // The encoder's dots (20000 / 8192 of them) come only when it ran to the end.
    EXPECT_EQ(p.out, std::string("Adding t.txt ") + (compressed ? ".." : "") + ratio_line(packed, 20000));
    if (compressed) {
        EXPECT_LT(packed, 20000u);
    }
    EXPECT_EQ(le16(&a[27]), crc16(data.data(), data.size()));
    Bytes back;
    ASSERT_EQ(unpack_to_bytes(a, back), UnpackStatus::ok);
    EXPECT_TRUE(back == data);
}

TEST(PackLayout, TypeIdTextAndStoredName) {
    const std::string long_name = std::string(200, 'd') + "/" + std::string(99, 'f') + ".rom";
    struct Case {
        const char* type_text;
        const char* stored;  // null: the input name
        uint16_t type_id, id_offset;
        std::string want_name;
    } cases[] = {
        {"4080:0", nullptr, 0x4080, 0, "in.rom"},
        {"40A0:0", "USER.BMP", 0x40A0, 0, "USER.BMP"},
        {"abc", "C:\\BIOS\\x.bin", 0, 0x0ABC, "C:\\BIOS\\x.bin"},
        {"7000:0", long_name.c_str(), 0x7000, 0, long_name.substr(long_name.size() - 230)},
    };
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(write_file("in.rom", text_bytes(300)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type_text);
        PackNames s;
        s.type_id_text = c.type_text;
        ASSERT_EQ(pack(s, "in.rom", 0, c.stored).result, PackResult::ok);
        Bytes a = read_file("bios.rom");
        const size_t n = c.want_name.size();
        ASSERT_GE(a.size(), 27 + n);
        EXPECT_EQ(a[0], 25 + n);
        EXPECT_EQ(a[1], compute_header_sum(a.data()));
        EXPECT_EQ(le16(&a[15]), c.id_offset);
        EXPECT_EQ(le16(&a[17]), c.type_id);
        EXPECT_EQ(a[19], 0x20);
        EXPECT_EQ(a[20], 0x01);
        EXPECT_EQ(a[21], n);
        EXPECT_EQ(std::string(a.begin() + 22, a.begin() + 22 + static_cast<long>(n)), c.want_name);
        EXPECT_EQ(a[24 + n], 0x20);
        EXPECT_EQ(le16(&a[25 + n]), 0);
    }
}

TEST(PackLayout, MemoryPackingMatchesTheArchiveFile) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Bytes data = text_bytes(30000);
    ASSERT_TRUE(write_file("m.bin", data));
    PackNames s;
    s.type_id_text = "4086:0";
    ASSERT_EQ(pack(s, "m.bin", 0, "shown.rom").result, PackResult::ok);
    EXPECT_EQ(read_file("bios.rom"), pack_to_record(data, "shown.rom", "4086:0", 0));
}

TEST(PackRatio, TenthsOfAPercentAsComputed) {
    struct Case {
        uint32_t packed, original;
        unsigned want;
    } cases[] = {
        {0, 0, 0},
        {0, 5, 0},
        {5, 5, 1000},
        {1, 3, 333},
        {2, 3, 667},
        {1, 2000, 1},
        {1, 2001, 0},
        {999, 1000, 999},
        {500000000, 1000000000, 500},     // the original size is divided instead
        {3000000000u, 4294967295u, 698},  // 69.85 % falls to 698 after the division
        {429496729, 429496730, 1000},     // a + b / 2 overflows and both are halved
        {4294967295u, 4294967295u, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pack_ratio(c.packed, c.original), c.want) << c.packed << "/" << c.original;
}

TEST(PackFiles, MissingInputLeavesTheArchiveAlone) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const Bytes old = {'o', 'l', 'd'};
    ASSERT_TRUE(write_file("bios.rom", old));
    PackNames s;
    Packed p = pack(s, "nope.bin", kPackVerbose);
    EXPECT_EQ(p.result, PackResult::input_missing);
    EXPECT_EQ(p.input, "");
    EXPECT_EQ(p.err, "Can't open nope.bin\n");
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(read_file("bios.rom"), old);
    EXPECT_TRUE(file_exists("tempbios.rom"));
    EXPECT_TRUE(read_file("tempbios.rom").empty());
}

TEST(PackFiles, ArchiveNameSettingIsWhereTheRecordGoes) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(write_file("FILE_BUF.BIN", {'o', 'l', 'd'}));
    ASSERT_TRUE(write_file("x.rom", text_bytes(100)));
    PackNames s;
    s.archive_name = "FILE_BUF.BIN";
    ASSERT_EQ(pack(s, "x.rom", 0).result, PackResult::ok);
    EXPECT_EQ(read_file("FILE_BUF.BIN"), pack_to_record(text_bytes(100), "x.rom", "7000:0", 0));
    EXPECT_FALSE(file_exists("tempbios.rom"));
    EXPECT_FALSE(file_exists("bios.rom"));
}

TEST(PackFiles, FailedRenameIsReportedToTheCaller) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(write_file("x.rom", text_bytes(100)));
    // A directory that cannot be removed stands where the archive goes.
    std::filesystem::create_directory("bios.rom");
    ASSERT_TRUE(write_file("bios.rom/keep", {1}));
    PackNames s;
    Packed p = pack(s, "x.rom", 0);
    EXPECT_EQ(p.result, PackResult::rename_failed);
    EXPECT_EQ(p.out, "Can't rename");
    EXPECT_EQ(read_file("tempbios.rom"), pack_to_record(text_bytes(100), "x.rom", "7000:0", 0));
}

TEST(PackFiles, FatalWhenTheTemporaryFileFails) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(write_file("x.rom", text_bytes(100)));
    PackNames s;
    std::string input = "x.rom";
    std::filesystem::create_directory("tempbios.rom");
    EXPECT_FATAL(pack_module(s.archive_name, s.type_id_text, input, 0, nullptr), "Can't open temporary file");
    std::filesystem::remove("tempbios.rom");
    EXPECT_FATAL((limit_file_size(), pack_module(s.archive_name, s.type_id_text, input, 0, nullptr)), "Can't write");
}

// A working file that is a link is replaced by a new file, never written through.
TEST(PackFiles, WorkingFilesThatAreLinksAreReplaced) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(write_file("x.rom", text_bytes(100)));
    ASSERT_TRUE(write_file("elsewhere", text_bytes(7)));
    for (const char* work : {"tempbios.rom", "bios.rom", "original.tmp"})
        std::filesystem::create_symlink("elsewhere", work);
    mkfifo("fifo", 0644);
    PackNames s;
    std::string input = "x.rom";
    ASSERT_EQ(pack_module(s.archive_name, s.type_id_text, input, 0, nullptr), PackResult::ok);
    ASSERT_EQ(unpack_module(s.archive_name), UnpackStatus::ok);
    EXPECT_EQ(read_file("elsewhere"), text_bytes(7));
    EXPECT_EQ(read_file("original.tmp"), text_bytes(100));
    EXPECT_FALSE(std::filesystem::is_symlink("bios.rom"));
    EXPECT_FALSE(std::filesystem::is_symlink("original.tmp"));
    // A FIFO as the input is no file to read, and never waited on.
    input = "fifo";
    EXPECT_EQ(pack_module(s.archive_name, s.type_id_text, input, 0, nullptr), PackResult::input_missing);
}

TEST(PackUnpack, RecordsComeBackWithoutACrcCheck) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Bytes data = noise(20000, 4);
    Block b;
    Rng rng(9);
    b.items = random_items(rng, 3000, 0);
    fit_codes(b, 7, 0);
    Bytes plain = expand(b.items);
    BitWriter w;
    write_block(w, b);
    Bytes lh4 = archive("-lh4-", w.finish(), static_cast<uint32_t>(plain.size()), 0x1234);
    struct Case {
        const char* what;
        Bytes arc;
        Bytes want;
    } cases[] = {
        {"stored, wrong CRC", archive("-lh0-", data, 20000, 0xBEEF), data},
        {"-lh4- read as LH5, wrong CRC", lh4, plain},
        {"LH5 from the packer", pack_to_record(text_bytes(40000), "t", "7000:0", 0), text_bytes(40000)},
        {"extension header skipped", stored_with_extension(data, {9, 9, 9, 9}), data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackNames s;
        s.archive_name = "FILE_BUF.STV";
        ASSERT_TRUE(write_file("FILE_BUF.STV", c.arc));
        Unpacked u = unpack(s);
        EXPECT_EQ(u.status, UnpackStatus::ok);
        EXPECT_EQ(u.out + u.err, "");
        EXPECT_TRUE(read_file("original.tmp") == c.want);
    }
}

TEST(PackUnpack, UnknownMethodsLeaveAnEmptyFile) {
    struct Case {
        const char method[6];
        unsigned code;
    } cases[] = {
        {"-lh6-", 54}, {"-lh1-", 49}, {"-lz5-", 53},
        {"-lh5x", 53}, {{'-', 'l', 'h', 0, '-', 0}, 0}, {"-lh\xB6-", 182},
    };
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_TRUE(write_file("bios.rom", archive(c.method, {1, 2, 3}, 3, 0)));
        ASSERT_TRUE(write_file("original.tmp", {'s', 't', 'a', 'l', 'e'}));
        Unpacked u = unpack(PackNames());
        EXPECT_EQ(u.status, UnpackStatus::unknown_method);
        EXPECT_EQ(u.err, "Unknown method: " + std::to_string(c.code) + "\n");
        EXPECT_EQ(u.out, "");
        EXPECT_TRUE(file_exists("original.tmp"));
        EXPECT_TRUE(read_file("original.tmp").empty());
    }
}

TEST(PackUnpack, NoArchiveOrNoRecordEmptiesTheOutput) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    PackNames s;
    ASSERT_TRUE(write_file("original.tmp", {'s'}));
    Unpacked missing = unpack(s);
    EXPECT_EQ(missing.status, UnpackStatus::no_archive);
    EXPECT_EQ(missing.err, "Can't open bios.rom\n");
    EXPECT_TRUE(file_exists("original.tmp"));
    EXPECT_TRUE(read_file("original.tmp").empty());
    for (const Bytes& arc : {Bytes{}, Bytes{0x00}, Bytes{0x00, 0x25, '-', 'l', 'h'}}) {
        ASSERT_TRUE(write_file("bios.rom", arc));
        ASSERT_TRUE(write_file("original.tmp", {'s'}));
        Unpacked u = unpack(s);
        EXPECT_EQ(u.status, UnpackStatus::no_record);
        EXPECT_EQ(u.out + u.err, "");
        EXPECT_TRUE(file_exists("original.tmp"));
        EXPECT_TRUE(read_file("original.tmp").empty());
    }
}

TEST(PackUnpack, FatalFailures) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    PackNames s;
    Bytes data = noise(10000, 3);

    Bytes bad_sum = archive("-lh0-", data, 10000, 0);
    bad_sum[17] ^= 1;  // the type ID changed without a new sum
    ASSERT_TRUE(write_file("bios.rom", bad_sum));
    EXPECT_FATAL(unpack_module(s.archive_name), "Header sum error");

    Bytes cut_header = archive("-lh0-", {}, 0, 0);
    cut_header.resize(20);
    ASSERT_TRUE(write_file("bios.rom", cut_header));
    EXPECT_FATAL(unpack_module(s.archive_name), "Header sum error");

    Bytes short_data = archive("-lh0-", Bytes(data.begin(), data.begin() + 9000), 10000, 0);
    ASSERT_TRUE(write_file("bios.rom", short_data));
    EXPECT_FATAL(unpack_module(s.archive_name), "Can't read");
    // The complete first piece had been written when the run ended.
    EXPECT_TRUE(read_file("original.tmp") == Bytes(data.begin(), data.begin() + 8192));

    Block bad;
    bad.char_len.assign(510, 0);
    bad.char_len['a'] = 1;
    bad.pos_single = 0;
    bad.items = {lit('a')};
    BitWriter w;
    write_block(w, bad);
    ASSERT_TRUE(write_file("bios.rom", archive("-lh5-", w.finish(), 100, 0)));
    EXPECT_FATAL(unpack_module(s.archive_name), "Bad table");

    ASSERT_TRUE(write_file("bios.rom", archive("-lh0-", data, 10000, 0)));
    EXPECT_FATAL((limit_file_size(), unpack_module(s.archive_name)), "Unable to write");
    std::filesystem::remove("original.tmp");
    std::filesystem::create_directory("original.tmp");
    EXPECT_FATAL(unpack_module(s.archive_name), "Unable to write");
}

TEST(PackUnpack, MemoryUnpackingRefusesHugeClaimsBeforeDecoding) {
    Block b;
    b.char_single = 509;
    b.pos_single = 0;
    BitWriter w;
    write_block(w, b);
    Bytes arc = archive("-lh5-", w.finish(), 100u << 20, 0);  // zero bits per copy of 256
    Bytes out;
    EXPECT_EQ(unpack_to_bytes(arc, out), UnpackStatus::too_large);
    EXPECT_TRUE(out.empty());
    Bytes small = archive("-lh5-", w.finish(), 4096, 0);
    EXPECT_EQ(unpack_to_bytes(small, out, 4096), UnpackStatus::ok);
    EXPECT_EQ(out, Bytes(4096, 0));
    EXPECT_EQ(unpack_to_bytes(small, out, 4095), UnpackStatus::too_large);
}

TEST(PackUnpack, FileUnpackingRefusesHugeClaimsBeforeDecoding) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Block b;
    b.char_single = 509;
    b.pos_single = 0;
    BitWriter w;
    write_block(w, b);
    const Bytes stream = w.finish();
    PackNames s;
    // Past its few bytes the stream reads as zero bits and would decode on.
    ASSERT_TRUE(write_file("bios.rom", archive("-lh5-", stream, kUnpackMemoryLimit + 1, 0)));
    ASSERT_TRUE(write_file("original.tmp", {'s'}));
    Unpacked u = unpack(s);
    EXPECT_EQ(u.status, UnpackStatus::too_large);
    EXPECT_EQ(u.out + u.err, "");
    EXPECT_TRUE(file_exists("original.tmp"));
    EXPECT_TRUE(read_file("original.tmp").empty());

    ASSERT_TRUE(write_file("bios.rom", archive("-lh5-", stream, 4096, 0)));
    EXPECT_EQ(unpack(s).status, UnpackStatus::ok);
    EXPECT_EQ(read_file("original.tmp"), Bytes(4096, 0));
}
