// The run driver: command forms, usage text, the switch loop and the end of the run.
#pragma once
#include <cstdint>

#include "core/edition.h"
#include "core/run.h"
#include "image/finish.h"

// Finds the geometry of run.image; false when the image cannot be edited
// (the reason has been printed).
bool discover_geometry(Run& run);

// The finishing steps for what the run's switches left.
FinishContext finish_context(Run& run);
void finish_image(Run& run);
void finish_changed_image(Run& run);

// The program's main routine for either edition.
int run_tool(const Edition& ed, int argc, char** argv);

// Conversions of the command line's numbers, as the C library's do them on a
// 32-bit long: blanks, a sign, digits up to the first other character, saturating.
int32_t decimal_value(const char* text);
int32_t hex_value(const char* text);
// The /TopHole: address of a text; false when it needs two halves the text does not have.
bool tophole_address(const char* text, uint32_t* address);
// One /BOI address parameter: numbers separated by '.' or ','.
void boi_address(const char* text, uint8_t out[4]);
