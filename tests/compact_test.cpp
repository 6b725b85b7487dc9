// Removing a record from an area: what moves, what is erased, what stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/edition.h"
#include "e2e_util.h"
#include "core/run.h"
#include "image/image.h"
#include "image/record.h"
#include "lh5/pack.h"
#include "packing/pack_files.h"
#include "ops/compact.h"

namespace {

// A stored record of `size` data bytes as it lies in an area: header and
// data; the separator byte is the next record's first byte.
Bytes area_record(uint16_t type_id, size_t size, uint8_t fill) {
    char text[16];
    snprintf(text, sizeof text, "%04X:0", type_id);
    Bytes data(size, fill);
    Bytes rec = pack_to_record(data, "m" + std::to_string(fill) + ".bin", text, kPackStore);
    rec.resize(record_length(read_record_header(rec, 0)));
    return rec;
}

struct Area {
    Run run;
    std::vector<uint64_t> at;  // where each record starts
    std::vector<Bytes> recs;
    uint64_t end = 0;

    Area(const std::vector<Bytes>& records, uint64_t area_end, size_t image_size) {
        run.ed = &kZarigEdition;
        run.image.data.assign(image_size, 0xFF);
        uint64_t pos = 0x40;
        for (const Bytes& r : records) {
            at.push_back(pos);
            recs.push_back(r);
            std::copy(r.begin(), r.end(), run.image.data.begin() + static_cast<ptrdiff_t>(pos));
            pos += r.size();
        }
        end = area_end ? area_end : pos;  // 0: right behind the last record
        // Bytes past the area end belong to someone else.
        for (uint64_t i = end; i < image_size; ++i) run.image.data[i] = static_cast<uint8_t>(i * 7);
    }
    Bytes& img() { return run.image.data; }
};

// What a compaction wrote goes back whole with the switch's rollback.
void expect_rolled_back(Area& a, const Bytes& before, const std::string& what) {
    image_rollback(a.run.image);
    EXPECT_EQ(a.img(), before) << what << ": rolled back";
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(Compact, RemovedRecordClosesTheGapAndTheEndIsErased) {
    for (size_t removed = 0; removed < 3; ++removed) {
        Area a({area_record(0x4000, 100, 1), area_record(0x4080, 300, 2), area_record(0x4003, 50, 3)}, 0x600, 0x700);
        const Bytes before = a.img();
        ASSERT_EQ(CompactResult::changed, compact_area(a.run, a.at[removed], a.recs[removed].size(), a.end));

        std::vector<Bytes> kept;
        for (size_t i = 0; i < 3; ++i)
            if (i != removed) kept.push_back(a.recs[i]);
        Bytes expect(before.begin(), before.begin() + 0x40);
        Bytes moved = concat(kept);
        expect.insert(expect.end(), moved.begin(), moved.end());
        expect.resize(a.end, 0xFF);
        expect.insert(expect.end(), before.begin() + static_cast<ptrdiff_t>(a.end), before.end());
        EXPECT_EQ(a.img(), expect) << "removed record " << removed;
        expect_rolled_back(a, before, "removed record " + std::to_string(removed));
    }
}

TEST(Compact, ErasedHeaderBehindStopsAtOnce) {
    Area a({area_record(0x4000, 100, 1)}, 0x400, 0x500);
    // Something that looks like a record behind the erased header is not moved.
    Bytes stray = area_record(0x4001, 20, 9);
    const uint64_t stray_at = a.at[0] + a.recs[0].size() + 64;
    std::copy(stray.begin(), stray.end(), a.img().begin() + static_cast<ptrdiff_t>(stray_at));
    const Bytes before = a.img();
    ASSERT_EQ(CompactResult::changed, compact_area(a.run, a.at[0], a.recs[0].size(), a.end));
    for (uint64_t i = a.at[0]; i < a.end; ++i) ASSERT_EQ(a.img()[i], 0xFF) << i;
    expect_rolled_back(a, before, "erased past a stray record");
}

TEST(Compact, AStrayByteInTheErasedTailIsErasedWhereverItLies) {
    // The tail is searched eight bytes at a time: stray bytes on and beside
    // word boundaries, with area ends on and off them.
    for (uint64_t end : {0x400u, 0x401u, 0x407u}) {
        for (uint64_t back : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 0x200u}) {
            Area a({area_record(0x4000, 100, 1), area_record(0x4003, 40, 2)}, end, 0x500);
            const uint64_t stray = end - back;
            a.img()[stray] = 0x5A;
            ASSERT_EQ(CompactResult::changed, compact_area(a.run, a.at[0], a.recs[0].size(), a.end));
            const uint64_t moved_end = a.at[0] + a.recs[1].size();
            EXPECT_TRUE(std::equal(a.recs[1].begin(), a.recs[1].end(), a.img().begin() + static_cast<ptrdiff_t>(a.at[0])));
            for (uint64_t i = moved_end; i < end; ++i) ASSERT_EQ(a.img()[i], 0xFF) << "end " << end << " at " << i;
        }
    }
}

TEST(Compact, BytesThatAreNoRecordStayWhereTheyAre) {
    struct Case {
        const char* what;
        Bytes behind;
    } cases[] = {
        {"no method text", Bytes(80, 0x00)},
        {"another method text", Bytes{0x20, 0x00, '-', 'x', 'x', '5', '-', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Area a({area_record(0x4000, 100, 1), c.behind}, 0x300, 0x700);
        const Bytes before = a.img();
        const uint64_t gap_end = a.at[1];
        ASSERT_EQ(CompactResult::changed, compact_area(a.run, a.at[0], a.recs[0].size(), a.end));
        for (uint64_t i = a.at[0]; i < gap_end; ++i) ASSERT_EQ(a.img()[i], 0xFF) << c.what << " at " << i;
        for (uint64_t i = gap_end; i < a.img().size(); ++i) ASSERT_EQ(a.img()[i], before[i]) << c.what << " at " << i;
        expect_rolled_back(a, before, c.what);
    }
}

// Removing in front of a record that would still reach past the area end
// would leave it behind an erased gap, cut off from the chain.
TEST(Compact, ARecordThatCannotMoveRefusesTheRemoval) {
    Area a({area_record(0x4000, 100, 1), area_record(0x4002, 0x300, 4)}, 0x300, 0x700);
    const Bytes before = a.img();
    EXPECT_EQ(CompactResult::stuck, compact_area(a.run, a.at[0], a.recs[0].size(), a.end));
    EXPECT_EQ(a.img(), before);
}

TEST(Compact, ARecordEndingJustPastTheAreaEndStillMoves) {
    // A record whose separator lies past the area end, as the last one of an arena may.
    Bytes last = area_record(0x3010, 100, 2);
    Area a({area_record(0x4000, 100, 1), last}, 0, 0x400);
    a.end -= 2;
    const Bytes before = a.img();
    ASSERT_EQ(CompactResult::changed, compact_area(a.run, a.at[0], a.recs[0].size(), a.end));
    EXPECT_TRUE(std::equal(last.begin(), last.end(), a.img().begin() + static_cast<ptrdiff_t>(a.at[0])));
    for (uint64_t i = a.at[0] + last.size(); i < a.end; ++i) ASSERT_EQ(a.img()[i], 0xFF) << i;
    for (uint64_t i = a.end; i < a.img().size(); ++i) ASSERT_EQ(a.img()[i], before[i]) << i;
    expect_rolled_back(a, before, "a record reaching past the end");
}

TEST(Compact, NothingToRemoveAtOrAboveTheAreaEnd) {
    Area a({area_record(0x4000, 100, 1)}, 0x40, 0x200);
    const Bytes before = a.img();
    EXPECT_EQ(CompactResult::unchanged, compact_area(a.run, a.at[0], a.recs[0].size(), a.end));
    EXPECT_EQ(a.img(), before);
}

TEST(Compact, HugeLengthOfTheRemovedRecordErasesOnlyToTheAreaEnd) {
    Area a({area_record(0x4000, 100, 1), area_record(0x4001, 100, 2)}, 0x300, 0x400);
    const Bytes before = a.img();
    ASSERT_EQ(CompactResult::changed, compact_area(a.run, a.at[0], 0xFFFFFFFFull + 40, a.end));
    for (uint64_t i = a.at[0]; i < a.end; ++i) ASSERT_EQ(a.img()[i], 0xFF) << i;
    for (uint64_t i = a.end; i < a.img().size(); ++i) ASSERT_EQ(a.img()[i], before[i]) << i;
    expect_rolled_back(a, before, "a huge removed length");
}

TEST(Compact, RelocatableRecordsMoveUnchangedWithoutARePlacer) {
    Area a({area_record(0x4000, 64, 1), area_record(0x4069, 200, 2), area_record(0x407C, 90, 3)}, 0x400, 0x500);
    ASSERT_EQ(CompactResult::changed, compact_area(a.run, a.at[0], a.recs[0].size(), a.end));
    Bytes moved = concat({a.recs[1], a.recs[2]});
    EXPECT_TRUE(std::equal(moved.begin(), moved.end(), a.img().begin() + static_cast<ptrdiff_t>(a.at[0])));
}

namespace {

// A re-placer that grows every record by `grow` bytes of 0xEE and changes the
// packer's settings, as a real one may.
size_t g_grow = 0;
std::vector<uint64_t> g_targets;
Replaced growing_replacer(Run& run, const uint8_t* rec, uint64_t len, uint64_t target, uint64_t room, Bytes* out) {
    (void)room;  // compaction itself must refuse what does not fit
    run.pack.type_id_text = "4069:0";
    g_targets.push_back(target);
    out->assign(rec, rec + len);
    out->insert(out->end(), g_grow, 0xEE);
    return Replaced::done;
}

Replaced refusing_replacer(Run&, const uint8_t*, uint64_t, uint64_t, uint64_t, Bytes*) { return Replaced::ends_run; }

}  // namespace

TEST(Compact, GrownRecordsNeverOverwriteRecordsNotYetRead) {
    // The removed record is small, so every grown record reaches into the
    // places of the records behind it.
    Area a({area_record(0x4000, 1, 1), area_record(0x4069, 200, 2), area_record(0x4000, 150, 3),
            area_record(0x407A, 120, 4), area_record(0x4003, 80, 5)},
           0x800, 0x900);
    a.run.pack.type_id_text = "4000:0";
    g_grow = 48;
    g_targets.clear();
    ASSERT_EQ(CompactResult::changed, compact_area(a.run, a.at[0], a.recs[0].size(), a.end, growing_replacer));

    auto grown = [](Bytes r) {
        r.insert(r.end(), g_grow, 0xEE);
        return r;
    };
    Bytes expect = concat({grown(a.recs[1]), a.recs[2], grown(a.recs[3]), a.recs[4]});
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), a.img().begin() + static_cast<ptrdiff_t>(a.at[0])));
    for (uint64_t i = a.at[0] + expect.size(); i < a.end; ++i) ASSERT_EQ(a.img()[i], 0xFF) << i;
    ASSERT_EQ(g_targets.size(), 2u);
    EXPECT_EQ(g_targets[0], a.at[0]);
    EXPECT_EQ(g_targets[1], a.at[0] + a.recs[1].size() + g_grow + a.recs[2].size());
    EXPECT_EQ(a.run.pack.type_id_text, "4000:0");
}

TEST(Compact, GrowthThatWouldNotFitMovesTheRecordUnchanged) {
    // The area ends right behind the last record: a grown record would push it out.
    Area a({area_record(0x4000, 10, 1), area_record(0x4069, 200, 2), area_record(0x4003, 80, 3)}, 0, 0x500);
    const Bytes before = a.img();
    g_grow = a.recs[0].size() + 1;
    ASSERT_EQ(CompactResult::changed, compact_area(a.run, a.at[0], a.recs[0].size(), a.end, growing_replacer));
    Bytes expect = concat({a.recs[1], a.recs[2]});
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), a.img().begin() + static_cast<ptrdiff_t>(a.at[0])));
    for (uint64_t i = a.end; i < a.img().size(); ++i) ASSERT_EQ(a.img()[i], before[i]) << i;
}

TEST(Compact, ARecordThatCannotBeReplacedEndsTheRunWithoutTheStepsBehindIt) {
    Area a({area_record(0x4000, 10, 1), area_record(0x4069, 200, 2), area_record(0x4003, 80, 3)}, 0, 0x500);
    EXPECT_EQ(CompactResult::ends_run, compact_area(a.run, a.at[0], a.recs[0].size(), a.end, refusing_replacer));
    // Without a re-placement step the same record moves as it lies.
    Area b({area_record(0x4000, 10, 1), area_record(0x4069, 200, 2), area_record(0x4003, 80, 3)}, 0, 0x500);
    ASSERT_EQ(CompactResult::changed, compact_area(b.run, b.at[0], b.recs[0].size(), b.end));
    const Bytes expect = concat({b.recs[1], b.recs[2]});
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), b.img().begin() + static_cast<ptrdiff_t>(b.at[0])));
}

// A failing switch's removals of one walk, rolled back: removed bytes no
// switch had changed come back from the file, those an earlier switch of the
// same run changed come back from memory.
TEST(Compact, RollbackAfterRemovalsTakesEachByteFromWhereItIsRight) {
    struct Case {
        const char* what;
        bool earlier_switch_edits;
    } cases[] = {{"as loaded", false}, {"changed by an earlier switch", true}};
    for (const Case& c : cases) {
        std::vector<Bytes> recs;
        for (uint8_t i = 0; i < 6; ++i) recs.push_back(area_record(static_cast<uint16_t>(0x4000 + i), 200 + 40 * i, i + 1));
        Area a(recs, 0x1400, 0x1600);
        e2e::Scratch dir;
        dir.write("img.bin", a.img());
        ASSERT_EQ(image_load(a.run.image, dir.file("img.bin")), ImageOpen::ok);
        const uint64_t len1 = a.recs[1].size(), len3 = a.recs[3].size();
        if (c.earlier_switch_edits) {
            // Data bytes of both records to be removed, and the erased end.
            image_checkpoint(a.run.image);
            ASSERT_TRUE(image_write(a.run.image, a.at[1] + len1 - 20, "\x5A\xA5\x5A", 3));
            ASSERT_TRUE(image_write(a.run.image, a.at[3] + len3 - 30, "\x11\x22", 2));
            ASSERT_TRUE(image_write(a.run.image, a.end - 8, "\x33", 1));
        }
        image_checkpoint(a.run.image);
        const Bytes before = a.img();

        DeferredRemoval d;
        ASSERT_TRUE(deferred_removal_start(a.run, d, a.at[1], len1, a.end)) << c.what;
        deferred_removal_keep(a.run, d, a.at[2] - len1, a.recs[2].size());
        deferred_removal_more(a.run, d, a.at[3], len3);
        deferred_removal_finish(a.run, d, a.at[4] - len1 - len3);
        Bytes expect(before.begin(), before.begin() + 0x40);
        Bytes moved = concat({a.recs[0], a.recs[2], a.recs[4], a.recs[5]});
        expect.insert(expect.end(), moved.begin(), moved.end());
        expect.resize(a.end, 0xFF);
        expect.insert(expect.end(), before.begin() + static_cast<ptrdiff_t>(a.end), before.end());
        EXPECT_EQ(a.img(), expect) << c.what;
        // Only bytes that differ from the file are copied.
        if (c.earlier_switch_edits)
            EXPECT_GE(a.run.image.undo_bytes, 6u) << c.what;
        else
            EXPECT_EQ(a.run.image.undo_bytes, 0u) << c.what;
        expect_rolled_back(a, before, c.what);
        EXPECT_EQ(dir.read("img.bin") == a.img(), !c.earlier_switch_edits) << c.what;
    }
}
