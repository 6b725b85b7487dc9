// Hole areas: fixed runs of 4 KiB pages described by the "*HOLE*" table, into
// which option ROMs are copied byte for byte, and the directory of what they hold.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/image_state.h"
#include "platform/bytes.h"

constexpr uint64_t kHolePage = 4096;
constexpr uint64_t kHoleSlotSize = 32;
constexpr int kHoleNameMax = 26;  // a slot's name field; an extract name is cut to it too

// Where the hole table starts, searched one byte after the start of the top
// 128 KiB; false when the image has none.
bool find_hole_table(const Bytes& img, uint64_t* pos);

struct HoleEntry {
    uint16_t id;          // 0x90 + hole number
    uint16_t start_page;  // 4 KiB units
    uint16_t pages;
};
struct HoleTable {
    uint64_t pos = 0;              // the "*HOLE*" text
    uint16_t total_pages = 0;
    uint16_t directory_page = 0;   // the directory lies at this many 4 KiB from the start
    std::vector<HoleEntry> entries;
    bool ended = false;            // the 0xFFFF end mark came within the table's 4 KiB
};
// The hole table with its entries; false when the image has none.
bool read_hole_table(const Bytes& img, HoleTable* t);

// How a hole request ended. `declined` is a refusal the tool has always made
// without failing the switch; `refused` fails it.
// declined: the hole is missing or empty; unanswered: a file name was needed
// and could not be asked for.
enum class HoleResult { done, declined, refused, unanswered };

struct HoleAdd {
    int number = 0;            // 0 to 7
    const Bytes* file = nullptr;
    std::string name;          // as typed, stored in the slot
    bool checksum = false;     // the hole's last byte becomes the sum of its other bytes
};
HoleResult add_to_hole(Image& img, const HoleAdd& a);

HoleResult release_hole(Image& img, int number);
// Asks for the file name ("tempdrive.rom" for an empty answer) and copies the
// module out. The image's own file is never written, nor a name for which
// `working_file` gives the working file it is.
using WorkingFileOf = const char* (*)(const std::string& name);
// `given_name`, when not null, is the file name, asked for no more.
HoleResult extract_hole(const Bytes& img, int number, const std::string& image_path, WorkingFileOf working_file,
                        const std::string* given_name = nullptr, bool may_ask = true);
