// Archives of ours read by an independent implementation: Debian's lhasa.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "lh5/pack.h"
#include "packing/pack_files.h"
#include "lh5_stream.h"
#include "temp_dir.h"

// The archive name and type ID text handed to the packer.
struct PackNames {
    std::string archive_name = "bios.rom";
    std::string type_id_text = "7000:0";
};

using namespace lh5t;

namespace {

// Tries the PATH entries in order and returns the first lhasa that may be executed, or an empty
// string, which REQUIRE_LHASA turns into a failed test.
std::string find_lhasa() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the current directory: /a::/b is tried as /a/lhasa, ./lhasa,
        // /b/lhasa.
        std::string p = (dir.empty() ? "." : dir) + "/lhasa";
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

e2e::Output lhasa(const std::string& tool, const std::vector<std::string>& args, const std::string& cwd) {
    e2e::Invocation inv;
    inv.program = tool;
    inv.args = args;
    inv.cwd = cwd;
    return e2e::run(inv);
}

// A macro and not a function, because it has to declare the variable in the test's own scope and
// because ASSERT_FALSE returns from the function it stands in.
#define REQUIRE_LHASA(var)                                                                          \
    const std::string var = find_lhasa();                                                           \
    ASSERT_FALSE(var.empty()) << "Debian's lhasa is not installed (apt-get install lhasa); the "    \
                                 "interop tests need it and do not pass without it"

// The listing row of `name`, split into words.
std::vector<std::string> listing_row(const std::string& listing, const std::string& name) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> row;
        std::string w;
        while (words >> w) row.push_back(w);
        // The name is compared with the last word, so this works only for names without spaces.
        // With no match the empty row makes each has_word() check on it fail.
        if (!row.empty() && row.back() == name) return row;
    }
    return {};
}

bool has_word(const std::vector<std::string>& row, const std::string& w) {
    for (const std::string& x : row)
        if (x == w) return true;
    return false;
}

// ---- the corpus

Bytes text(size_t n, uint64_t seed) {
    static const char* words[] = {"the",    "boot",   "block",  "module", "image", "of",     "and",  "chain",
                                  "record", "header", "option", "ROM",    "table", "memory", "a",    "to",
                                  "setup",  "CPU",    "video",  "is",     "for",   "with",   "flash"};
    Rng rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng.below(sizeof words / sizeof words[0])];
        unsigned p = rng.below(20);
        s += p == 0 ? ".\r\n" : p == 1 ? ", " : " ";
    }
    // The loop stops at the first word that reaches n, so the surplus is cut to give exactly n
    // bytes; the 8191, 8192 and 8193 byte items depend on it.
    return Bytes(s.begin(), s.begin() + static_cast<long>(n));
}

Bytes code_like(size_t n) {
    // Short instruction patterns with varying immediates and displacements.
    static const std::vector<std::vector<uint8_t>> ops = {
        {0x55}, {0x8B, 0xEC}, {0x50}, {0x53}, {0x5B}, {0x58}, {0xC3}, {0x90}, {0xE8}, {0xB8}, {0x89, 0x46},
        {0x8B, 0x46}, {0x74}, {0x75}, {0xEB}, {0x66, 0x0F, 0xB6}, {0x83, 0xC4}, {0xCD, 0x15}, {0xE4}, {0xE6}};
    Rng rng(99);
    Bytes b;
    while (b.size() < n) {
        const auto& op = ops[rng.below(static_cast<uint32_t>(ops.size()))];
        b.insert(b.end(), op.begin(), op.end());
        unsigned imm = rng.below(4);
        for (unsigned i = 0; i < imm; ++i)
            b.push_back(static_cast<uint8_t>(rng.below(3) ? rng.below(16) : rng.next()));
    }
    b.resize(n);
    return b;
}

Bytes random_bytes(size_t n, uint64_t seed) {
    Rng rng(seed);
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng.next());
    return b;
}

Bytes long_runs(size_t n) {
    Rng rng(4);
    Bytes b;
    while (b.size() < n) b.insert(b.end(), 1 + rng.below(3000), static_cast<uint8_t>(rng.next()));
    b.resize(n);
    return b;
}

Bytes periodic(size_t n, size_t period) {
    Bytes unit = random_bytes(period, 8);
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = unit[i % period];
    return b;
}

// A 640 x 480 bitmap of 16 colours: a file header, a palette and bands and boxes.
Bytes bitmap_640x480() {
    // Two pixels share a byte, so a row is 320 bytes, a multiple of 4 as BMP wants, and needs no
    // padding. The pixels take 320 * 480 = 153600 bytes from offset 118, 153718 in all.
    const uint32_t w = 640, h = 480, row = w / 2, pixels = row * h, offset = 14 + 40 + 64;
    Bytes b(offset + pixels, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(&b[2], offset + pixels);
    put32(&b[10], offset);
    put32(&b[14], 40);
    put32(&b[18], w);
    put32(&b[22], h);
    put16(&b[26], 1);
    put16(&b[28], 4);
    put32(&b[34], pixels);
    for (int i = 0; i < 16; ++i) {
        b[54 + 4 * i] = static_cast<uint8_t>(i * 16);
        b[55 + 4 * i] = static_cast<uint8_t>(255 - i * 16);
        b[56 + 4 * i] = static_cast<uint8_t>(i * 7);
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; x += 2) {
            // Outside the box the colour is a band 30 rows high, from 0 up to 15 at y = 479.
            // Inside, px = 439 and y = 329 give 239 / 30 + 329 / 45 = 7 + 7 = 14, so both cases
            // fit the 4 bits of a pixel.
            auto colour = [&](uint32_t px) -> uint8_t {
                if (px > 200 && px < 440 && y > 150 && y < 330)
                    return static_cast<uint8_t>(((px - 200) / 30 + y / 45) % 16);
                return static_cast<uint8_t>(y * 16 / h);
            };
            b[offset + y * row + x / 2] = static_cast<uint8_t>(colour(x) << 4 | colour(x + 1));
        }
    return b;
}

struct CorpusItem {
    const char* name;
    Bytes data;
    // False demands -lh0- from the packer; true demands -lh5-, but only when encoder_compresses()
    // says so.
    bool compressible;  // an LH5 encoder must make it smaller
};

std::vector<CorpusItem> corpus() {
    Bytes mix = text(512 << 10, 2);
    Bytes code = code_like(256 << 10);
    Bytes bmp = bitmap_640x480();
    mix.insert(mix.end(), code.begin(), code.end());
    mix.insert(mix.end(), bmp.begin(), bmp.end());
    // Random bytes fill up to exactly 1 MiB: 524288 + 262144 + 153718 leaves 108426. The parts
    // before must not exceed 1 MiB, or the unsigned subtraction wraps to a huge size.
    Bytes rest = random_bytes((1 << 20) - mix.size(), 6);
    mix.insert(mix.end(), rest.begin(), rest.end());
    return {
        {"empty", {}, false},
        {"one byte", {0x41}, false},
        {"8191 bytes", text(8191, 1), true},
        {"8192 bytes", text(8192, 1), true},
        {"8193 bytes", text(8193, 1), true},
        {"text", text(100000, 3), true},
        {"x86-like code", code_like(65536), true},
        {"random bytes", random_bytes(65536, 5), false},
        {"long runs", long_runs(70000), true},
        {"periodic", periodic(50000, 37), true},
        {"640 x 480 bitmap", std::move(bmp), true},
        {"1 MiB", std::move(mix), true},
    };
}

// True once a real encoder is in place: text of this size always compresses with LH5.
bool encoder_compresses() {
    Bytes a = pack_to_record(text(20000, 9), "p", "7000:0", 0);
    // The method text fills bytes 2 to 6 of a record, as in -lh5-, so byte 5 is its digit. The
    // size check comes first to keep a short record from being read past its end.
    return a.size() > 7 && a[5] == '5';
}

}  // namespace

TEST(LhasaInterop, EveryArchiveOfThePackerExtractsByteIdentical) {
    REQUIRE_LHASA(tool);
    const bool live = encoder_compresses();
    std::vector<CorpusItem> items = corpus();
    for (unsigned options : {0u, unsigned{kPackStore}}) {
        for (const CorpusItem& item : items) {
            SCOPED_TRACE(std::string(item.name) + (options ? ", stored" : ""));
            // A new directory each round, so no output of an earlier item can pass for this one's.
            // Files are opened here by relative name while lhasa runs in dir.path, so both must be
            // the same directory.
            TempDir dir;
            ASSERT_TRUE(dir.ok());
            ASSERT_TRUE(write_file("m.bin", item.data));
            PackNames settings;
            std::string input = "m.bin";
            ASSERT_EQ(pack_module(settings.archive_name, settings.type_id_text, input, options, nullptr), PackResult::ok);
            Bytes archive = read_file("bios.rom");
            ASSERT_GE(archive.size(), 33u);
            // 27 fixed bytes, 5 for the name m.bin, the packed data and one byte after it; the
            // empty item gives the minimum of 33. The check above must come first, because bytes 7
            // to 10 are read here.
            ASSERT_EQ(archive.size(), 27 + 5 + le32(&archive[7]) + 1u);
            const std::string method(archive.begin() + 2, archive.begin() + 7);
            const uint32_t packed = le32(&archive[7]);
            if (options & kPackStore || !item.compressible) {
                EXPECT_EQ(method, "-lh0-");
            } else if (live) {
                EXPECT_EQ(method, "-lh5-");
            }

            e2e::Output list = lhasa(tool, {"v", "bios.rom"}, dir.path);
            EXPECT_EQ(list.code, 0) << list.out << list.err;
            std::vector<std::string> row = listing_row(list.out, "m.bin");
            EXPECT_TRUE(has_word(row, method)) << list.out;
            EXPECT_TRUE(has_word(row, std::to_string(packed))) << list.out;
            EXPECT_TRUE(has_word(row, std::to_string(item.data.size()))) << list.out;

            e2e::Output test = lhasa(tool, {"t", "bios.rom"}, dir.path);
            EXPECT_EQ(test.code, 0) << test.out << test.err;

            // Extraction goes to out, so the m.bin that served as input cannot be mistaken for the
            // result; q keeps it quiet and f overwrites without asking.
            e2e::Output x = lhasa(tool, {"xqfw=out", "bios.rom"}, dir.path);
            EXPECT_EQ(x.code, 0) << x.out << x.err;
            Bytes back;
            ASSERT_TRUE(file_read_all("out/m.bin", back)) << "lhasa extracted nothing";
            EXPECT_TRUE(back == item.data) << "lhasa gave " << back.size() << " bytes";

            // Our own unpacking of the same archive.
            ASSERT_EQ(unpack_module(settings.archive_name), UnpackStatus::ok);
            EXPECT_TRUE(read_file("original.tmp") == item.data);
        }
    }
}

TEST(LhasaInterop, HandMadeStreamsDecodeAlikeInBoth) {
    REQUIRE_LHASA(tool);
    struct Case {
        const char* what;
        std::vector<Block> blocks;
    };
    std::vector<Case> cases;
    {
        Block run, after;
        run.char_single = 'A';
        run.pos_single = 0;
        run.items.assign(3000, lit('A'));
        // A position of 0 means the previous byte: B and 256 more of it, then C, then 40 bytes
        // from two back, which alternate B and C and end in C.
        after.items = {lit('B'), copy(256, 0), lit('C'), copy(40, 1)};
        fit_codes(after, 0, 0);
        Block copies;
        // Length codes start at 256 for a copy of 3 bytes, so 509 is 509 - 256 + 3 = 256, the
        // length each item below uses. The first copy reaches into the block before; all 50
        // together write 12800 times C.
        copies.char_single = 509;
        copies.pos_single = 0;
        copies.items.assign(50, copy(256, 0));
        cases.push_back({"single-symbol blocks", {run, after, copies}});
    }
    {
        Block b;
        // Code-length symbols are the length plus 2, so 10 stands for 8 bits, the one length
        // needed: 256 literals of 8 bits fill the code space exactly. Copies have no code, so the
        // items must be literals.
        b.lens_single = 10;
        b.char_len.assign(510, 0);
        std::fill(b.char_len.begin(), b.char_len.begin() + 256, 8);
        b.pos_single = 0;
        Rng rng(1);
        for (int i = 0; i < 2000; ++i) b.items.push_back(lit(rng.below(256)));
        cases.push_back({"code-length code of one symbol", {b}});
    }
    {
        Rng rng(2);
        std::vector<Block> blocks;
        size_t produced = 0;
        for (int k = 0; k < 5; ++k) {
            Block b;
            b.items = random_items(rng, 2000 + rng.below(2000), produced);
            // Counted over all blocks, because the window outlives a block and a copy may reach
            // output of an earlier one; it has to be updated before the next items are drawn.
            produced += expanded_size(b.items);
            fit_codes(b, 7, 13);  // character codes up to 16 bits, position codes up to 13
            b.lens_len = chain_lengths(19, all_symbols(19), 9);
            blocks.push_back(b);
        }
        cases.push_back({"long codes over many blocks", blocks});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(dir.ok());
        Bytes arc = lh5_archive(c.blocks);
        std::vector<Item> all;
        // The items of all blocks are expanded as one list, since copies reach back across block
        // borders.
        for (const Block& b : c.blocks) all.insert(all.end(), b.items.begin(), b.items.end());
        Bytes want = expand(all);
        ASSERT_TRUE(write_file("hand.arc", arc));

        e2e::Output test = lhasa(tool, {"t", "hand.arc"}, dir.path);
        EXPECT_EQ(test.code, 0) << test.out << test.err;
        e2e::Output x = lhasa(tool, {"xqfw=out", "hand.arc"}, dir.path);
        EXPECT_EQ(x.code, 0) << x.err;
        EXPECT_TRUE(read_file("out/m.bin") == want);

        Bytes ours;
        ASSERT_EQ(unpack_to_bytes(arc, ours), UnpackStatus::ok);
        EXPECT_TRUE(ours == want);
    }
}
