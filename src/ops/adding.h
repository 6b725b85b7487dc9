// Adding a module to the compressed module chain, and the non-compressed CPU
// code block: choosing and preparing the input, checking it, letting the
// chain walk make room, and writing the record where it fits.
#pragma once
#include <cstdint>
#include <string>

#include "core/run.h"

// An add request for every kind that goes into the chain or the CPU code block.
OpResult add_to_chain(Run& run, Request& req);

// Where new records may go: below the CPU code block and the top module.
uint64_t add_insertion_limit(const Run& run);

// Packs a file into the current archive and reads the archive back.
bool pack_file(Run& run, const std::string& input, unsigned options, const char* stored_name, Bytes* archive);
void print_combine(const Run& run, const std::string& file);
// "... have not enough space for adding ROM. (Over ...)": the record reaches `over` bytes too far.
void report_no_space(const Run& run, uint64_t over);
// True when the switch has been refused because a user's file is a working file.
bool refused_working_file(const Run& run, const Request& req, OpResult* res);
