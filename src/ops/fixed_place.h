// The switches whose modules go to fixed places outside the module chain:
// hole areas, the top module, the boot-block VGA ROM and the chipset modules.
#pragma once
#include "core/run.h"

// An add request of one of those switches.
OpResult add_fixed_place(Run& run, Request& req);
// Release or extract of a hole or the top module, after the chain lookup that
// gave `chain_result`; other switches get `chain_result` back.
OpResult release_extract_fixed_place(Run& run, const Request& req, OpResult chain_result);
