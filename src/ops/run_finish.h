// The finishing steps for what the run's switches left, and what an early
// end of the process (a fatal codec failure, a rule that ends the run at
// once) still does: the switches that completed reach the file.
#pragma once
#include "core/run.h"
#include "image/finish.h"

FinishContext finish_context(Run& run);
void finish_image(Run& run);
void finish_changed_image(Run& run);

// Writes the image back when it changed; prints why it could not.
bool write_image(Run& run);

// From now on an early end of the process rolls the current switch back,
// finishes the image and writes it; `clear_exit_hook` ends that.
void keep_completed_switches_on_early_end(Run& run);
