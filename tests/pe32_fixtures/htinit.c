/* Code first, then read-only data it points at. */
static const unsigned short links[] = {0x10, 0x20, 0x30};
static const unsigned short *const walk[] = {&links[0], &links[2]};

int entry(int k) {
    return *walk[k & 1] + links[1];
}
