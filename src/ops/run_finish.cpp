#include "ops/run_finish.h"

#include <string>

#include "image/image.h"
#include "platform/console.h"
#include "platform/fatal.h"

namespace {

// Whatever ends the process early still leaves the switches that completed in
// the file: the current switch goes back to where it started.
void early_end_steps(void* ctx) {
    Run& run = *static_cast<Run*>(ctx);
    // The process ends already; a rollback that fails ends it with its message.
    if (std::string failure; !image_rollback(run.image, &failure)) fatal_error(failure.c_str());
    finish_changed_image(run);
    write_image(run);
}

}  // namespace

FinishContext finish_context(Run& run) {
    const bool listing_only = switch_row(run.last_switch).place == KindPlace::listing && !run.marks.last_took_argument;
    return FinishContext{run.image, run.geo, *run.ed, run.marks, listing_only, run.input_slot_empty, run.error_option};
}

void finish_image(Run& run) { finish_image(finish_context(run)); }
void finish_changed_image(Run& run) { finish_changed_image(finish_context(run)); }

bool write_image(Run& run) {
    std::string why;
    if (image_write_back(run.image, &why)) return true;
    con_printf("Can't write %s: %s\n", run.image_name.c_str(), why.c_str());
    return false;
}

void keep_completed_switches_on_early_end(Run& run) { set_exit_hook(early_end_steps, &run); }
