// Reading the command line: the command form, the image name and the options
// only the first switch carries, and the request of each switch.
#pragma once
#include <cstdint>

#include "core/run.h"

// Decisions made from the first switch before the image is opened.
enum class Analysis { open_image, usage, exit_quietly };

// Finds /err anywhere on the line.
void read_error_option(Run& run);
Analysis analyse_first_switch(Run& run);

enum class ReadStatus {
    ok,
    no_switch,     // the argument is no switch: the loop ends quietly
    no_identity,   // the switch has no module identity (the message of /other was printed)
    refused,       // /btvga on an image without a split boot block, refused without a message
};

// The request of the switch at argument `i`: its identity, its keyword or
// input file, and how many arguments it takes.
ReadStatus read_request(const Run& run, int i, Request* req);

// Conversions of the command line's numbers, as the C library's do them on a
// 32-bit long: blanks, a sign, digits up to the first other character, saturating.
int32_t decimal_value(const char* text);
int32_t hex_value(const char* text);
// The /TopHole: address of a text; false when it needs two halves the text does not have.
bool tophole_address(const char* text, uint32_t* address);
// One /BOI address parameter: numbers separated by '.' or ','.
void boi_address(const char* text, uint8_t out[4]);
