#include "image/finish.h"

#include "cli/run.h"

// The check values come with the editing operations; until then nothing edits the image.
void finish_image(Run& run) { (void)run; }
void finish_changed_image(Run& run) { (void)run; }
