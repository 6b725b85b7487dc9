// The run driver: the command line read, the image opened and its geometry
// found, the switch loop, the end of the run.
#pragma once

#include "cli/command_line.h"
#include "cli/run_end.h"
#include "core/edition.h"
#include "core/run.h"

// Finds the geometry of run.image; false when the image cannot be edited
// (the reason has been printed).
bool discover_geometry(Run& run);

// The program's main routine for either edition.
int run_tool(const Edition& ed, int argc, char** argv);
