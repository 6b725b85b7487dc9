// Entry of zarig.
#include "cli/driver.h"
#include "cli/edition.h"

int main(int argc, char** argv) { return run_tool(kZarigEdition, argc, argv); }
