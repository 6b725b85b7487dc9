// The switch loop: each request handed to the operation its kind chooses,
// the failures recorded for /err, and where the loop ends.
#pragma once
#include "core/run.h"

// Handles the switches from the first one on, left to right.
void run_switches(Run& run);
