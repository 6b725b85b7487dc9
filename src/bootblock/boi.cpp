#include "bootblock/boi.h"

OpResult boi_action(Run& run, const Request& req) { return op_absent(run, req, "the boot-on-internet block"); }
