// The end of the run: the error summary or the finishing steps, and the
// image written back, also when the run ends early.
#pragma once
#include "core/run.h"
#include "image/finish.h"

// Makes an early end of the process (a fatal codec failure, a rule that ends
// the run at once) leave the switches that completed in the file.
void keep_completed_switches_on_early_end(Run& run);

// The finishing steps for what the run's switches left.
FinishContext finish_context(Run& run);
void finish_image(Run& run);
void finish_changed_image(Run& run);

// Prints the summary or finishes the image, writes it back; the exit code.
int end_of_run(Run& run);
