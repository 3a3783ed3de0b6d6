/* Writes a SEQ file on unit 8, reads it back, then shows the DOS answers
   to opening it for writing again and to writing on a read-only disk. */
#include <cbm.h>
#include <stdio.h>
#include <string.h>

static const char text[] = "hello from a seq file";
static char buf[64];

static void show_status(void)
{
    int n = cbm_read(15, buf, sizeof(buf) - 1);
    if (n < 0) {
        n = 0;
    }
    buf[n] = 0;
    if (n > 0 && buf[n - 1] == '\r') {
        buf[n - 1] = 0;
    }
    printf("st %s\n", buf);
}

int main(void)
{
    int n = -1;
    unsigned char ok = 0;

    cbm_open(15, 8, 15, "");
    if (cbm_open(2, 8, 2, "data,s,w") == 0) {
        cbm_write(2, text, sizeof(text));
        cbm_close(2);
    }
    if (cbm_open(2, 8, 2, "data,s,r") == 0) {
        n = cbm_read(2, buf, sizeof(buf));
        cbm_close(2);
        ok = n == sizeof(text) && memcmp(buf, text, sizeof(text)) == 0;
    }
    printf(ok ? "seq ok\n" : "seq bad %d\n", n);

    cbm_open(3, 8, 3, "data,s,w");
    show_status();
    cbm_close(3);
    cbm_open(3, 8, 3, "@0:data,s,w");
    cbm_write(3, "new", 3);
    cbm_close(3);
    show_status();
    cbm_close(15);
    printf("done\n");
    for (;;) {
    }
    return 0;
}
