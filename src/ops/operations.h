// The operations the run driver hands a switch to.
#pragma once
#include "core/run.h"

// Every switch that is not release, extract or /BOI: adding, the listing and the placements.
OpResult add_module(Run& run, Request& req);
// A switch followed by "release" or "extract".
OpResult release_extract(Run& run, Request& req);
// /BOI: set or show the boot-on-internet parameter block.
OpResult boi_action(Run& run, const Request& req);
// The one line for a question --no-prompt leaves unasked: which answer is
// missing and the option that gives it.
void say_unanswered(const Run& run, const Request& req, const char* question, const char* option);
