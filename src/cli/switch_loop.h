// The switch loop: each request handed to the operation its kind chooses,
// the failures recorded for /err, and where the loop ends.
#pragma once
#include "core/run.h"

// Under /err the failed switch's number becomes the exit code; a later
// failure overwrites it, a success does not clear it.
void record_failure(Run& run, int number);

// Handles the switches from the first one on, left to right.
void run_switches(Run& run);
