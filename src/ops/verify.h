// Verify: a read-only check of an image before it is flashed. Every record
// of the chain and of the boot-block arena is unpacked in memory, every check
// value is computed again, and the places outside the chain are looked at
// where the image has them. Nothing is written and nothing is asked.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lh5/pack.h"
#include "platform/bytes.h"

struct Edition;
struct Run;

// skip: the check could not be made; info: a fact the image's layout does not check.
enum class CheckStatus { ok, warn, fail, skip, info };

// One fact of a finding, for the JSON document: a number or a text.
struct CheckField {
    const char* key = "";  // a literal
    bool is_text = false;
    uint64_t number = 0;
    std::string text;
};

// One line of the report.
struct Check {
    std::string id;                     // stable name of the kind of check ("record", "word_sum", ...)
    CheckStatus status = CheckStatus::ok;
    std::string text;                   // what the line says after its status
    std::vector<std::string> problems;  // the parts that fail or warn ("header_sum", "crc", ...)
    std::vector<CheckField> fields;
};

enum class VerifyOutcome {
    checked,
    unreadable,       // the file cannot be read
    not_this_family,  // too small, too large, or no System BIOS record
};

struct VerifyReport {
    VerifyOutcome outcome = VerifyOutcome::checked;
    std::string error;  // why the image could not be checked
    uint64_t size = 0;
    std::vector<Check> checks;
    unsigned count(CheckStatus st) const;
    // 0 when every check holds, 1 when one fails, 2 when the image could not be checked.
    int exit_code() const;
};

struct VerifyOptions {
    // A module claiming more is reported, not unpacked: past its data the
    // stream reads as zero bits and would decode on for as long as it claims.
    uint32_t max_original = kUnpackMemoryLimit;
    // Records are unpacked until their original sizes add up to this; a
    // hostile image of many records claiming the most would take hours.
    uint64_t max_total_original = uint64_t{1} << 30;
};

// Checks run.image.data by the rules of run.ed; fills run.geo on the way.
VerifyReport verify_image(Run& run, const VerifyOptions& opt = VerifyOptions{});

// The same from the image's bytes alone; prints, asks and writes nothing.
VerifyReport verify_bytes(const Bytes& image, const Edition& ed, const VerifyOptions& opt = VerifyOptions{});

// One line per check and the one-line summary, as text.
std::string verify_text(const VerifyReport& r, const std::string& program, const std::string& image_name);
// The findings as one JSON document ("format": "zarig-verify"); `program` empty gives the edition's.
std::string verify_json(const VerifyReport& r, const std::string& program, const Edition& ed,
                        const std::string& image_name);

// One line per check and the one-line summary, through the console.
void print_verify_text(const VerifyReport& r, const std::string& program, const std::string& image_name);
// The same findings as one JSON document.
void print_verify_json(const VerifyReport& r, const std::string& program, const Edition& ed,
                       const std::string& image_name);

// `--verify IMAGE` and `--verify --json IMAGE`: reads the file only; returns the exit code.
int verify_command(const Edition& ed, const std::string& program, const std::string& path, bool json);
