// The verify report for people (one line per check and a summary) and for
// scripts (one JSON document), and the read-only command around them.
#include <cstdio>
#include <string>

#include "core/edition.h"
#include "core/run.h"
#include "model/json_text.h"
#include "ops/verify.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

// Each tag is four columns wide, padded where the word is shorter, so that the texts start in the
// same column of the report. The switch has no default: the "?" is for a value outside the
// enumerators.
const char* status_tag(CheckStatus st) {
    switch (st) {
        case CheckStatus::ok: return "ok  ";
        case CheckStatus::warn: return "WARN";
        case CheckStatus::fail: return "FAIL";
        case CheckStatus::skip: return "SKIP";
        case CheckStatus::info: return "--  ";
    }
    return "?";
}

// Unlike the padded tags, these names are read by scripts: each one is the "status" of a check and
// also the key of its count in the summary object. Changing one changes the document format in
// both places.
const char* status_name(CheckStatus st) {
    switch (st) {
        case CheckStatus::ok: return "ok";
        case CheckStatus::warn: return "warn";
        case CheckStatus::fail: return "fail";
        case CheckStatus::skip: return "not_checked";
        case CheckStatus::info: return "info";
    }
    return "?";
}

// A warning counts as holding and is named again by itself: 5 ok and 2 warn read "7 hold, 2
// warnings". Info lines are in none of the four counts.
std::string summary_counts(const VerifyReport& r) {
    char t[160];
    const unsigned warn = r.count(CheckStatus::warn);
    std::snprintf(t, sizeof t, "%u hold, %u warning%s, %u failed, %u not checked", r.count(CheckStatus::ok) + warn,
                  warn, warn == 1 ? "" : "s", r.count(CheckStatus::fail), r.count(CheckStatus::skip));
    return t;
}

}  // namespace

std::string verify_text(const VerifyReport& r, const std::string& program, const std::string& image_name) {
    if (r.outcome != VerifyOutcome::checked) return program + " --verify " + image_name + ": cannot be checked: " + r.error + "\n";
    // Whole lines, not the console's 80-column rows: a report read in logs and by grep.
    std::string out;
    for (const Check& c : r.checks) out += std::string(status_tag(c.status)) + "  " + c.text + "\n";
    out += program + " --verify " + image_name + ": " + (r.exit_code() == 0 ? "PASS" : "FAIL") + " (" +
           summary_counts(r) + ")\n";
    return out;
}

void print_verify_text(const VerifyReport& r, const std::string& program, const std::string& image_name) {
    con_write_document(verify_text(r, program, image_name));
}

std::string verify_json(const VerifyReport& r, const std::string& program, const Edition& ed,
                        const std::string& image_name) {
    std::string o = "{\n  ";
    json_key(o, "format");
    json_string(o, "zarig-verify");
    o += ",\n  ";
    json_key(o, "format_version");
    json_number(o, 1);
    o += ",\n  ";
    json_key(o, "program");
    json_string(o, program.empty() ? ed.program : program);
    o += ",\n  ";
    json_key(o, "version");
    json_string(o, ed.version);
    o += ",\n  ";
    json_key(o, "image");
    json_string(o, image_name);
    o += ",\n  ";
    json_key(o, "size");
    json_number(o, r.size);
    o += ",\n  ";
    json_key(o, "result");
    json_string(o, r.exit_code() == 0 ? "pass" : r.exit_code() == 1 ? "fail" : "error");
    o += ",\n  ";
    json_key(o, "exit_code");
    json_number(o, static_cast<uint64_t>(r.exit_code()));
    o += ",\n  ";
    json_key(o, "error");
    if (r.outcome == VerifyOutcome::checked)
        o += "null";
    else
        json_string(o, r.error);
    o += ",\n  ";
    json_key(o, "summary");
    o += "{";
    const CheckStatus order[] = {CheckStatus::ok, CheckStatus::warn, CheckStatus::fail, CheckStatus::skip,
                                 CheckStatus::info};
    json_key(o, "checks");
    json_number(o, r.checks.size());
    for (CheckStatus st : order) {
        o += ", ";
        json_key(o, status_name(st));
        json_number(o, r.count(st));
    }
    o += "},\n  ";
    json_key(o, "checks");
    o += "[";
    for (size_t i = 0; i < r.checks.size(); ++i) {
        const Check& c = r.checks[i];
        o += i ? ",\n    {" : "\n    {";
        json_key(o, "id");
        json_string(o, c.id);
        o += ", ";
        json_key(o, "status");
        json_string(o, status_name(c.status));
        o += ", ";
        json_key(o, "problems");
        o += "[";
        for (size_t k = 0; k < c.problems.size(); ++k) {
            if (k) o += ", ";
            json_string(o, c.problems[k]);
        }
        o += "]";
        for (const CheckField& f : c.fields) {
            o += ", ";
            json_key(o, f.key);
            if (f.is_text)
                json_string(o, f.text);
            else
                json_number(o, f.number);
        }
        o += ", ";
        json_key(o, "text");
        json_string(o, c.text);
        o += "}";
    }
    o += r.checks.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return o;
}

void print_verify_json(const VerifyReport& r, const std::string& program, const Edition& ed,
                       const std::string& image_name) {
    con_write_document(verify_json(r, program, ed, image_name));
}

VerifyReport verify_bytes(const Bytes& image, const Edition& ed, const VerifyOptions& opt) {
    Run run;
    run.ed = &ed;
    run.image.data = image;
    return verify_image(run, opt);
}

int verify_command(const Edition& ed, const std::string& program, const std::string& path, bool json) {
    Run run;
    run.ed = &ed;
    run.image_name = path;
    VerifyReport r;
    // Read only: the image is never opened for writing, and nothing else is written.
    if (!file_read_all(path, run.image.data)) {
        r.outcome = VerifyOutcome::unreadable;
        r.error = "the file cannot be read";
    } else {
        r = verify_image(run);
    }
    if (json)
        print_verify_json(r, program, ed, path);
    else
        print_verify_text(r, program, path);
    con_flush();
    return r.exit_code();
}
