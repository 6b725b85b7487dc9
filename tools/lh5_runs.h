// An LH5 bit stream built only of blocks whose code tables hold a single
// symbol: one literal repeated, or copies of one length from one distance.
// Every decoder of the published format reads it. It lets the builder make
// "-lh5-" records whose bytes do not depend on the tool's own encoder.
#pragma once

#include "platform/bytes.h"

Bytes lh5_run_stream(const Bytes& data);
