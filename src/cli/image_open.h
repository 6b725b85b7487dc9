// Opening the image for a run: what the name leads to, the working folder,
// the locks a run holds, and the images the run must refuse.
#pragma once
#include "core/run.h"

enum class Opened {
    ok,
    quietly,  // "file not found": the run ends with exit code 0
    refused,  // said why; the run fails its first (or its first editing) switch
};

// Checks the name and the working folder, locks both, reads the image.
Opened open_image(Run& run);
// True (and said) when the image is a working file the run would write.
bool image_is_working_file(Run& run);
void release_locks(Run& run);
