// Adding a module to the compressed module chain, and the non-compressed CPU
// code block: choosing and preparing the input, checking it, letting the
// chain walk make room, and writing the record where it fits.
#pragma once
#include <cstdint>
#include <string>
#include <string>

#include "core/run.h"

// An add request for every kind that goes into the chain or the CPU code block.
OpResult add_to_chain(Run& run, Request& req);

// Packs into the current archive and reads the archive back; false when
// there is no archive of this packing.
bool pack_file(Run& run, const std::string& input, unsigned options, const char* stored_name, Bytes* archive);
// "Combine ... file to ...": the file goes into the image as it is.
void print_combine(const Run& run, const std::string& file);
// "... have not enough space for adding ROM. (Over ...)" and two line ends.
void report_no_space(const Run& run, uint64_t over);
// Room for a header below the limit, and the record ends at it at the latest.
bool fits(uint64_t start, uint64_t length, uint64_t limit);
// In an edition that adds over erased flash only: false, after the
// not-enough-space message counted to the first byte that is not erased,
// when [start, end) holds any byte that is not 0xFF.
bool onto_erased_flash(const Run& run, uint64_t start, uint64_t end);
// True when the switch has been refused because its input is one of the
// working files (the run driver refuses such an image before any switch).
bool refused_working_file(const Request& req, OpResult* res);

// Packs into the packer's archive and reads the archive back; false when
// there is no archive of this packing.
bool pack_file(Run& run, const std::string& input, unsigned options, const char* stored_name, Bytes* archive);
// "... have not enough space for adding ROM. (Over ...)" and two line ends.
void report_no_space(const Run& run, uint64_t over);
// Room for a header below the limit, and the record ends at it at the latest.
bool fits(uint64_t start, uint64_t length, uint64_t limit);
// Refuses the switch (its result) when its input is one of the working files
// (the run driver refuses such an image before any switch); done otherwise.
OpResult check_working_files(const Run& run, const Request& req);

// Reads the input file an add request names; the input slot is filled once it opened.
OpResult read_add_input(Run& run, const Request& req, Bytes* file);

// Where new records may go: below the CPU code block and the top module.
uint64_t add_insertion_limit(const Run& run);
