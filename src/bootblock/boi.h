// The boot-on-internet parameter block ("$BOI").
#pragma once
#include "core/run.h"

// /BOI: set or show the boot-on-internet parameter block.
OpResult boi_action(Run& run, const Request& req);
