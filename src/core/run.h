// The state of one run of the tool, passed by reference to every operation,
// and the request and result of one switch.
#pragma once
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "core/edition.h"
#include "core/image_state.h"
#include "core/run_parts.h"
#include "core/switch_table.h"
#include "platform/bytes.h"
#include "platform/console.h"
#include "platform/files.h"

// The packer's current type ID text: what the next packing writes into its
// record header. The driver sets it from each switch's identity.
struct PackSettings {
    std::string type_id_text = "7000:0";
};

enum class Keyword { none, release, extract };

// One switch of the command line being handled.
struct Request {
    int number = 0;                 // switch number after the /ncr and /aha mapping
    int given_number = 0;           // as found in the table
    SwitchKind kind = SwitchKind::module;
    ModuleIdentity identity;
    Keyword keyword = Keyword::none;
    bool took_argument = false;     // the argument after the switch (and /other's type ID text) is its own
    bool has_input = false;         // an input file name follows the switch
    std::string input;              // the input file of an add request
    int index = 0;                  // position of the switch in args
    int width = 1;                  // arguments the request takes: the switch, /other's text, its argument
    int extra_consumed = 0;         // arguments the operation took beyond them (the /isa address)
};

enum class OpStatus {
    done,        // the switch did what it was asked
    fail_go_on,  // failed; the loop goes on
    fail_stop,   // failed; the loop ends
    end_run,     // the process ends now with OpResult::exit_code, without the end-of-run steps
    end_loop,    // no failure, but the loop ends: the run goes to its end-of-run steps
    done_but_failed,  // did what it was asked and keeps it, yet counts as a failure under /err
};

struct OpResult {
    OpStatus status = OpStatus::done;
    int exit_code = 0;
};

inline OpResult op_done() { return {OpStatus::done, 0}; }
inline OpResult op_fail_go_on() { return {OpStatus::fail_go_on, 0}; }
inline OpResult op_fail_stop() { return {OpStatus::fail_stop, 0}; }
inline OpResult op_end_run(int code) { return {OpStatus::end_run, code}; }
inline OpResult op_end_loop() { return {OpStatus::end_loop, 0}; }
inline OpResult op_done_but_failed() { return {OpStatus::done_but_failed, 0}; }

struct Run;
// Writes the record `rec` (`len` bytes, of a relocatable type) as re-placed for
// the file offset `target` into `out`, at most `room` bytes; false leaves it
// to move unchanged, with nothing else of the image changed.
using ReplaceRecordFn = bool (*)(Run& run, const uint8_t* rec, uint64_t len, uint64_t target, uint64_t room,
                                 Bytes* out);

// Exit codes, with /err on the line, of runs that end before any switch;
// all lie above every switch number.
constexpr int kExitUsageText = 200;   // the command ends in the usage text
constexpr int kExitNoImage = 201;     // the image does not exist, or no name for it
constexpr int kExitNotAnImage = 202;  // the file is no image of this family

// An answer given on the command line, before the switch it answers for, in
// place of a question the switch would ask.
struct SwitchAnswer {
    int index = 0;          // position in args of the switch it belongs to
    char choice = 0;        // the slot character for "Enter a choice:", 0 when none
    bool has_name = false;  // an extract file name
    std::string name;
};

constexpr uint16_t kSlotMarkFirst = 0x4080;
constexpr int kSlotMarkCount = 160;

struct Run {
    const Edition* ed = nullptr;
    std::vector<std::string> args;  // args[0] is the invocation name as typed
    std::string image_name;
    bool error_option = false;
    bool no_prompt = false;              // a question that would wait fails its switch instead
    std::vector<SwitchAnswer> answers;   // by switch position, in args as the switch loop sees it
    bool cpucode_extract_failed = false; // a failure of /cpucode that no empty input slot forgives
    int exit_code = 0;
    std::bitset<kSwMax + 1> failures;  // the earlier edition's failure set
    int group_number = 0;
    bool no_reserve = false;
    bool osb_numbers_set = false;
    int osb_numbers[2] = {0, 0};
    uint32_t tophole_address = 0;
    BoiParams boi;
    int first_switch_index = 0;
    int first_switch = 0;            // number of the first switch
    int refused_switch = 0;          // the switch a refused run fails, when not the first
    std::string first_switch_text;   // the first switch as it counts (/group, /TOPHOLE)
    bool input_slot_empty = true;    // the last add request had no input that opened
    int last_switch = 0;             // number of the switch handled last
    Image image;
    FileLock image_lock;   // held for the whole run
    FileLock folder_lock;  // the current folder: its working files are shared
    Geometry geo;
    PackSettings pack;
    FinishMarks marks;
    // Chain walk: slots taken by modules of other content, kept for the whole
    // run, and the size of the CPU microcode module the last walk found.
    uint8_t slot_marks[kSlotMarkCount] = {};
    uint32_t microcode_size = 0;
    // Set by the code that rebases relocatable records; null moves them unchanged.
    ReplaceRecordFn replace_record = nullptr;
    // Set by the driver: ends the run at once as the current switch failing
    // with the loop ending would, for failures met where no result can be returned.
    void (*end_failed_switch)(Run& run) = nullptr;
};

// The answers the command line gives for the switch at `index`, or null.
inline const SwitchAnswer* answer_for(const Run& run, int index) {
    for (const SwitchAnswer& a : run.answers)
        if (a.index == index) return &a;
    return nullptr;
}

// One of the error messages the edition may show in the console window
// rather than on standard output; `fmt` includes the line end that ends it.
void print_notice(const Run& run, const char* fmt, ...) ZARIG_PRINTF(2, 3);
