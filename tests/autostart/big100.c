/* About 100 blocks on disk: a marker program carrying a large table. */
#include <c64.h>
#include <stdio.h>

static const unsigned char table[22600] = {1, 2, 3};

int main(void)
{
    VIC.bordercolor = COLOR_GREEN;
    printf("big program ok %u\n", (unsigned)table[1]);
    for (;;) {
    }
    return 0;
}
