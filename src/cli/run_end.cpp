#include "cli/run_end.h"

#include <string>

#include "image/image.h"
#include "platform/console.h"
#include "platform/fatal.h"

namespace {

bool write_image(Run& run) {
    std::string why;
    if (image_write_back(run.image, &why)) return true;
    con_printf("Can't write %s: %s\n", run.image_name.c_str(), why.c_str());
    return false;
}

// Whatever ends the process early still leaves the switches that completed in
// the file: the current switch goes back to where it started.
void early_end_hook(void* ctx) {
    Run& run = *static_cast<Run*>(ctx);
    image_rollback(run.image);
    finish_changed_image(run);
    write_image(run);
}

int write_back(Run& run) {
    // Cleared before the write, so that a process end during or after it does not finish and write
    // the image a second time.
    clear_exit_hook();
    return write_image(run) ? 0 : 1;
}

}  // namespace

int end_of_run(Run& run) {
    const Edition& ed = *run.ed;
    if (ed.failure_set) {
        if (run.error_option && run.failures.any()) {
            con_printf("\n");
            for (int n = 1; n <= kSwMax; ++n)
                if (run.failures.test(static_cast<size_t>(n)))
                    print_notice(run, "!!! Combine %s have some error.\n", display_name(n));
            finish_changed_image(run);
            write_back(run);
            return 1;
        }
    } else if (run.exit_code == kSwCpucode && run.input_slot_empty && !run.cpucode_extract_failed) {
        finish_changed_image(run);
        return write_back(run);
    } else if (run.exit_code != 0) {
        con_printf("\n");
        con_printf("!!! Combine %s have some error.", display_name(run.exit_code));
        con_printf("\n");
        finish_changed_image(run);
        int code = run.exit_code;
        if (write_back(run) != 0) return 1;
        return code;
    }
    finish_image(run);
    return write_back(run);
}

void keep_completed_switches_on_early_end(Run& run) { set_exit_hook(early_end_hook, &run); }

FinishContext finish_context(Run& run) {
    const bool listing_only = switch_row(run.last_switch).place == KindPlace::listing && !run.marks.last_took_argument;
    return FinishContext{run.image, run.geo, *run.ed, run.marks, listing_only, run.input_slot_empty, run.error_option};
}

void finish_image(Run& run) { finish_image(finish_context(run)); }
void finish_changed_image(Run& run) { finish_changed_image(finish_context(run)); }
