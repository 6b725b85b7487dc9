// zarig_read_once <file>: reads the file whole into memory, as the tool reads
// an image, and ends: the yardstick for the runs that only read an image.
#include <cstdio>

#include "platform/files.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Bytes b;
    if (!file_read_all(argv[1], b)) return 1;
    unsigned sum = 0;
    for (size_t i = 0; i < b.size(); i += 4096) sum += b[i];
    return sum == 0xFFFFFFFFu ? 3 : 0;
}
