/* A small module with absolute pointers in its data and code. */
static int timings[4] = {7, 7, 7, 20};
int *slots[3] = {&timings[0], &timings[1], &timings[3]};
const char *banner = "memory sizing";

int entry(void) {
    int sum = 0;
    for (int i = 0; i < 3; ++i) sum += *slots[i];
    return sum + banner[0];
}
