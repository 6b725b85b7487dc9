// Adding a module to the compressed module chain, and the non-compressed CPU
// code block: choosing and preparing the input, checking it, letting the
// chain walk make room, and writing the record where it fits.
#pragma once
#include <cstdint>

#include "core/run.h"

// An add request for every kind that goes into the chain or the CPU code block.
OpResult add_to_chain(Run& run, Request& req);

// Where new records may go: below the CPU code block and the top module.
uint64_t add_insertion_limit(const Run& run);
