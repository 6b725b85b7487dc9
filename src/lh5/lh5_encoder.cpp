#include "lh5/lh5_encoder.h"

// Placeholder until the encoder lands: gives up at once, so packing stores.
void lh5_encode(EncodeStream& s, bool verbose) {
    (void)verbose;
    s.abandoned = true;
}
