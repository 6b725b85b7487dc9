/*
 * Keeps the latest failed switch as exit code, under `error_option` only.
 */
#include "core/run.h"

void record_failure(Run& run, int number) {
    if (!run.error_option) return;
    run.exit_code = number;
    if (number >= 0 && number <= kSwMax) run.failures.set(static_cast<size_t>(number));
}
