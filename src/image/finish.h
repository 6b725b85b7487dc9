// Finishing: the check values an edited image must carry when the run ends.
#pragma once

struct Run;

// The finishing steps of a run that ends with exit code 0.
void finish_image(Run& run);
// A run that ends without the finishing steps (error summary, an early end)
// after switches changed the image.
void finish_changed_image(Run& run);
