#include "bootblock/holes.h"

#include <algorithm>
#include <cstring>

#include "image/image.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"

namespace {

// find_hole_table tries the table text at 65530 starting points in this window. The two 4 KiB
// spans bound how far entries and slots are read when no end mark turns up.
constexpr uint64_t kTableWindow = 65536;
constexpr uint64_t kTableSpan = 4096;
constexpr uint64_t kDirectorySpan = 4096;
constexpr uint16_t kDirectoryEnd = 0xFFFF;
constexpr const char* kDefaultExtractName = "tempdrive.rom";

uint64_t directory(const HoleTable& t) { return uint64_t{t.directory_page} * kHolePage; }

// Hole 3 has ID 0x93. Table entries and directory slots carry the same ID, which ties a slot to
// its pages.
uint16_t hole_id(int number) { return static_cast<uint16_t>(0x90 + number); }

// The pointer leads into t.entries, so it holds only while `t` lives unchanged. With duplicate IDs
// the first entry wins.
const HoleEntry* find_entry(const HoleTable& t, int number) {
    for (const HoleEntry& e : t.entries)
        if (e.id == hole_id(number)) return &e;
    return nullptr;
}

void say_no_holes() { con_printf("BIOS file doesn't support Hole \n"); }
void say_mismatch() { con_printf("Hole Structure information of BIOS file doesn't match \n"); }

// The slots before the directory's end mark, within its 4096 bytes and the image.
uint64_t directory_slots(const Bytes& img, uint64_t dir) {
    uint64_t n = 0;
    // The + 2 asks only for room for an ID: slot 127 starts at 4064 and can still count, while 128
    // would start at 4096. A cleared slot (ID 0) is counted too, since it is no end mark.
    for (; n * kHoleSlotSize + 2 <= kDirectorySpan; ++n) {
        uint16_t id;
        if (!rd16(img, dir + n * kHoleSlotSize, &id) || id == kDirectoryEnd) break;
    }
    return n;
}

// The ranges are half-open: 0x60 bytes at 0x1000 do not overlap a range starting at 0x1060.
bool overlaps(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) { return a < b + blen && b < a + alen; }

// The slot holding hole `number`, found by its ID before the end mark.
bool find_slot(const Bytes& img, const HoleTable& t, int number, uint64_t* slot) {
    // Goes by ID, not by position: add_to_hole puts hole n into slot n, but a slot is accepted
    // wherever it stands. Cleared slots have ID 0, match no hole and are passed over.
    for (uint64_t off = 0; off + kHoleSlotSize <= kDirectorySpan; off += kHoleSlotSize) {
        uint16_t id;
        if (!span_ok(img.size(), directory(t) + off, kHoleSlotSize) || !rd16(img, directory(t) + off, &id) ||
            id == kDirectoryEnd)
            return false;
        if (id == hole_id(number)) {
            *slot = directory(t) + off;
            return true;
        }
    }
    return false;
}

// The table and the directory slot of a hole to release or extract.
HoleResult find_filled_hole(const Bytes& img, int number, HoleTable* t, const HoleEntry** e, uint64_t* slot) {
    // `*e` will point into `*t`, so the caller must keep its HoleTable for as long as it uses the
    // entry. The outputs are complete only when the result is done.
    if (!read_hole_table(img, t)) {
        say_no_holes();
        return HoleResult::declined;
    }
    *e = find_entry(*t, number);
    if (!*e) {
        say_mismatch();
        return HoleResult::declined;
    }
    if (!find_slot(img, *t, number, slot)) {
        con_printf("This Hole area doesn't have data. \n");
        return HoleResult::declined;
    }
    return HoleResult::done;
}

}  // namespace

bool find_hole_table(const Bytes& img, uint64_t* pos) {
    if (img.size() < 0x1FFFF) return false;
    // For a 0x20000-byte image base is 1. A table found from here starts at least 65542 bytes
    // before the image's end, so its page fields and its whole 4 KiB lie inside the image.
    const uint64_t base = img.size() - 0x1FFFF;
    for (uint64_t i = 0; i < kTableWindow - 6; ++i) {
        if (bytes_match(img, base + i, "*HOLE*", 6)) {
            *pos = base + i;
            return true;
        }
    }
    return false;
}

bool read_hole_table(const Bytes& img, HoleTable* t) {
    *t = HoleTable{};
    if (!find_hole_table(img, &t->pos)) return false;
    t->total_pages = get16(img, t->pos + 6);
    t->directory_page = get16(img, t->pos + 8);
    // Entries are read only within the table's 4 KiB.
    for (uint64_t e = t->pos + 10; e + 2 <= t->pos + kTableSpan; e += 6) {
        uint16_t id;
        if (!rd16(img, e, &id)) break;
        if (id == kDirectoryEnd) {
            t->ended = true;
            break;
        }
        if (e + 6 > t->pos + kTableSpan || !span_ok(img.size(), e, 6)) break;
        t->entries.push_back(HoleEntry{id, le16(&img[e + 2]), le16(&img[e + 4])});
    }
    return true;
}

HoleResult add_to_hole(Image& image, const HoleAdd& a) {
    const Bytes& img = image.data;
    const int n = a.number;
    const uint64_t size = a.file->size();
    HoleTable t;
    if (!read_hole_table(img, &t)) {
        say_no_holes();
        return HoleResult::declined;
    }
    const HoleEntry* e = find_entry(t, n);
    const uint64_t start = e ? uint64_t{e->start_page} * kHolePage : 0;
    const uint64_t room = e ? uint64_t{e->pages} * kHolePage : 0;
    // The test of `e` matters for an empty file: without an entry room is 0, and a size of 0 does
    // not exceed it.
    if (!e || size > room) {
        say_mismatch();
        return HoleResult::declined;
    }

    // Everything is checked before the first byte is written.
    if (!span_ok(img.size(), start, room)) {
        con_printf("/HOLE%d: hole %d (%Xh, %Xh bytes) runs past the end of the image.\n", n, n,
                   static_cast<unsigned>(start), static_cast<unsigned>(room));
        return HoleResult::refused;
    }
    // A fresh directory has a slot per table entry. Slots follow the hole
    // number, so a hole numbered at or past that count gets the directory
    // grown to reach it: behind the end mark, neither the listing nor
    // release would see it.
    uint16_t first;
    const bool fresh = rd16(img, directory(t), &first) && first == kDirectoryEnd;
    const uint64_t slots = fresh ? t.entries.size() : directory_slots(img, directory(t));
    // Slots 0 to n must exist. A directory in use with 3 slots takes hole 1 as it is (dir_len 96);
    // hole 5 makes wanted 6 and dir_len 6 * 32 + 2 = 194, the end mark included.
    const uint64_t wanted = std::max<uint64_t>(slots, uint64_t(n) + 1);
    const bool grow = fresh || wanted > slots;
    const uint64_t dir_len = grow ? wanted * kHoleSlotSize + 2 : slots * kHoleSlotSize;
    if (!span_ok(img.size(), directory(t), dir_len)) {
        con_printf("/HOLE%d: the hole directory (%Xh) runs past the end of the image.\n", n,
                   static_cast<unsigned>(directory(t)));
        return HoleResult::refused;
    }
    if (overlaps(directory(t), dir_len, start, room)) {
        con_printf("/HOLE%d: the hole directory lies inside hole %d.\n", n, n);
        return HoleResult::refused;
    }
    // The table's length is its 10 leading bytes, its entries and the 2-byte end mark: 30 for
    // three entries.
    if (overlaps(directory(t), dir_len, t.pos, 10 + 6 * uint64_t{t.entries.size()} + 2)) {
        con_printf("/HOLE%d: the hole directory overlaps the hole table.\n", n);
        return HoleResult::refused;
    }

    if (grow) {
        // Growth starts at the old end mark and zeroes it along with the new slots, so that they
        // read as unused. From 3 slots to 6, bytes 96 to 191 are cleared and the new mark goes to
        // 192.
        const uint64_t from = fresh ? 0 : slots * kHoleSlotSize;
        image_fill(image, directory(t) + from, wanted * kHoleSlotSize - from, 0);
        uint8_t end_mark[2];
        put16(end_mark, kDirectoryEnd);
        image_write(image, directory(t) + wanted * kHoleSlotSize, end_mark, 2);
    }
    uint8_t* slot = image_write_span(image, directory(t) + uint64_t(n) * kHoleSlotSize, kHoleSlotSize);
    if (!slot) return HoleResult::refused;  // checked above with the directory
    put16(slot, hole_id(n));
    put32(slot + 2, static_cast<uint32_t>(size));
    // The NUL is copied along when it fits. A name of 26 or more characters fills the field
    // without one, so a reader must stop at the field's end, as list_holes does with strnlen.
    const size_t name_len = std::min<size_t>(a.name.size() + 1, kHoleNameMax);
    std::memcpy(slot + 6, a.name.c_str(), name_len);
    image_write(image, start, a.file->data(), size);
    if (a.checksum && room > 0) {
        unsigned sum = 0;
        // `img` refers to the image's own bytes, so this sums the module just written plus
        // whatever the hole holds behind it. Only the low 8 bits are kept: 0x1234 is stored as
        // 0x34.
        for (uint64_t i = start; i < start + room - 1; ++i) sum += img[i];
        const uint8_t byte = static_cast<uint8_t>(sum);
        image_write(image, start + room - 1, &byte, 1);
    }
    return HoleResult::done;
}

HoleResult release_hole(Image& image, int number) {
    const Bytes& img = image.data;
    HoleTable t;
    const HoleEntry* e;
    uint64_t slot;
    const HoleResult r = find_filled_hole(img, number, &t, &e, &slot);
    if (r != HoleResult::done) return r;
    // A zero ID marks the slot unused and keeps the slots behind it reachable; an end mark here
    // would hide them. The module's bytes stay in the hole.
    image_fill(image, slot, kHoleSlotSize, 0);
    con_printf("HOLE%d is release\n", number);
    return HoleResult::done;
}

HoleResult extract_hole(const Bytes& img, int number, const std::string& image_path, WorkingFileOf working_file,
                        const std::string* given_name, bool may_ask) {
    HoleTable t;
    const HoleEntry* e;
    uint64_t slot;
    const HoleResult r = find_filled_hole(img, number, &t, &e, &slot);
    if (r != HoleResult::done) return r;
    std::string name;
    if (given_name) {
        name = *given_name;
    } else {
        if (!may_ask) return HoleResult::unanswered;
        con_printf("Enter an extract file Name: (%s) ", kDefaultExtractName);
        kbd_get_line(name);
        if (name.size() > size_t{kHoleNameMax}) name.resize(kHoleNameMax);
        if (name.empty()) name = kDefaultExtractName;
    }

    const uint64_t start = uint64_t{e->start_page} * kHolePage;
    const uint32_t size = get32(img, slot + 2);
    if (!span_ok(img.size(), start, size)) {
        con_printf("/HOLE%d: the module size in its slot (%Xh) runs past the end of the image.\n",
                   number, size);
        return HoleResult::refused;
    }
    if (file_same(name, image_path)) {
        con_printf("/HOLE%d: can't extract to \"%s\": it is the image being edited.\n", number, name.c_str());
        return HoleResult::refused;
    }
    if (working_file(name)) {
        con_printf("/HOLE%d: can't extract to \"%s\": the tool uses that file as a working file.\n", number,
                   name.c_str());
        return HoleResult::refused;
    }
    if (!file_write_all(name, img.data() + start, size)) {
        con_printf("/HOLE%d: can't write %s\n", number, name.c_str());
        return HoleResult::refused;
    }
    con_printf("HOLE%d extracted to %s\n", number, name.c_str());
    return HoleResult::done;
}
