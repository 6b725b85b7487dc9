// Entry of the earlier edition, zarig-legacy.
#include "cli/driver.h"
#include "core/edition.h"

int main(int argc, char** argv) { return run_tool(kLegacyEdition, argc, argv); }
