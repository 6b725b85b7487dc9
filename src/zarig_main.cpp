// Entry of zarig.
#include "cli/driver.h"
#include "core/edition.h"

int main(int argc, char** argv) { return run_tool(kZarigEdition, argc, argv); }
