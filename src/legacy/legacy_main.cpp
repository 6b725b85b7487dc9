// Entry of the earlier edition, zarig-legacy.
#include "cli/driver.h"
#include "cli/edition.h"

int main(int argc, char** argv) { return run_tool(kLegacyEdition, argc, argv); }
