/* Sets the border red and prints a marker line, then waits. */
#include <c64.h>
#include <stdio.h>

int main(void)
{
    VIC.bordercolor = COLOR_RED;
    printf("vizo marker ok\n");
    for (;;) {
    }
    return 0;
}
