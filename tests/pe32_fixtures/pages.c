/* Pointers on several 4 KiB pages, so the relocation data has several blocks. */
#define ROW(n) &cells[n], &cells[n + 1], &cells[n + 2], &cells[n + 3]
int cells[2048] = {1};
int *table[] = {
    ROW(0), ROW(4), ROW(8), ROW(12), ROW(16), ROW(20), ROW(24), ROW(28),
};
char pad[5000] = {1};
int *far_table[] = {ROW(100), ROW(200), ROW(300)};

int entry(void) {
    int n = 0;
    for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i) n += *table[i];
    return n + pad[4999] + *far_table[2];
}
