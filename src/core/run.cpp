#include "core/run.h"

#include "platform/console.h"

void record_failure(Run& run, int number) {
    if (!run.error_option) return;
    run.exit_code = number;
    if (number >= 0 && number <= kSwMax) run.failures.set(static_cast<size_t>(number));
}

OpResult op_absent(Run& run, const Request& req, const char* what) {
    (void)run;
    const SwitchEntry* e = switch_entry(req.given_number);
    con_printf("%s: %s is not available in this build.\n", e ? e->text : "?", what);
    return op_fail_stop();
}
