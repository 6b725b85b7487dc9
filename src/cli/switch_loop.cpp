#include "cli/switch_loop.h"

#include "cli/command_line.h"
#include "cli/run_end.h"
#include "image/image.h"
#include "ops/operations.h"
#include "platform/fatal.h"

void record_failure(Run& run, int number) {
    if (!run.error_option) return;
    run.exit_code = number;
    if (number >= 0 && number <= kSwMax) run.failures.set(static_cast<size_t>(number));
}

namespace {

// The operation the request's kind and keyword choose.
OpResult handle(Run& run, Request& req) {
    if (kind_row(req.kind).input == KindInput::parameters) return boi_action(run, req);
    if (req.keyword != Keyword::none) return release_extract(run, req);
    return add_module(run, req);
}

void begin_switch(Run& run, const Request& req) {
    if (req.identity.has_type) run.pack.type_id_text = req.identity.type_id_text;
    const KindRow& row = kind_row(req.kind);
    if (row.place == KindPlace::cpu_code_block) run.marks.ncpu_mark = true;
    image_checkpoint(run.image);
    // Listings, size probes and extracts only read the image; any other
    // switch may write it, and the write-back compares before skipping.
    const bool extract = req.keyword == Keyword::extract;
    if (row.writes_image && !extract) image_may_write(run.image);
    run.last_switch = req.number;
    run.marks.last_took_argument = req.took_argument;
    run.marks.loop_failed = false;
}

// A CPU code module whose file did not open is forgiven (exit code 8 with
// the input slot empty), but must not hide an earlier failure.
void forgive_missing_cpucode(Run& run, const Request& req, int code_before) {
    if (kind_row(req.kind).missing_forgiven && run.input_slot_empty && code_before != 0) run.exit_code = code_before;
}

// What a switch's result means for the run; true when the loop ends.
bool settle(Run& run, const Request& req, const OpResult& res, int code_before) {
    if (res.status == OpStatus::end_run) end_process(res.exit_code);
    // The forgiveness of a CPU code module without input is for adding it.
    if (res.status != OpStatus::done && res.status != OpStatus::end_loop && req.keyword != Keyword::none &&
        kind_row(req.kind).missing_forgiven)
        run.cpucode_extract_failed = true;
    // /BOI's parameters take the rest of the command line.
    bool stop = kind_row(req.kind).input == KindInput::parameters || res.status == OpStatus::end_loop;
    if (res.status == OpStatus::done_but_failed) {
        record_failure(run, req.number);
    } else if (res.status != OpStatus::done && res.status != OpStatus::end_loop) {
        image_rollback(run.image);
        record_failure(run, req.number);
        forgive_missing_cpucode(run, req, code_before);
        if (res.status == OpStatus::fail_stop) {
            stop = true;
            run.marks.loop_failed = true;
        }
    }
    return stop;
}

// A failure met where no result can be returned (inside a compaction) ends
// the run as the switch failing with the loop ending would.
[[noreturn]] void end_failed_switch(Run& run) {
    image_rollback(run.image);
    record_failure(run, run.last_switch);
    run.marks.loop_failed = true;
    end_process(end_of_run(run));
}

}  // namespace

void run_switches(Run& run) {
    run.end_failed_switch = end_failed_switch;
    const int nargs = static_cast<int>(run.args.size());
    for (int i = run.first_switch_index; i < nargs;) {
        Request req;
        const ReadStatus rs = read_request(run, i, &req);
        if (rs == ReadStatus::no_switch) break;
        if (rs != ReadStatus::ok) {
            record_failure(run, req.number);
            break;
        }
        begin_switch(run, req);
        const int code_before = run.exit_code;
        const OpResult res = handle(run, req);
        if (settle(run, req, res, code_before)) break;
        i += req.width + req.extra_consumed;
        if (run.exit_code == kSwCpucode && run.input_slot_empty && !run.cpucode_extract_failed) run.exit_code = 0;
    }
}
