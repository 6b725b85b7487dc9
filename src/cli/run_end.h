// The end of the run: the error summary or the finishing steps, and the
// image written back.
#pragma once
#include "core/run.h"
#include "ops/run_finish.h"

// Prints the summary or finishes the image, writes it back; the exit code.
int end_of_run(Run& run);
