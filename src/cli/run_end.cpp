#include "cli/run_end.h"

#include <string>

#include "image/image.h"
#include "platform/console.h"
#include "platform/fatal.h"

namespace {

int write_back(Run& run) {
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
