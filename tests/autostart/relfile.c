/* Creates the REL file "r" (record length 100) on unit 8, writes records 1-3,
   positions with P, asks for record 100 (not there yet) and writes it, then
   reads records back and shows the DOS answers. */
#include <cbm.h>
#include <stdio.h>
#include <string.h>

static char buf[64];
static unsigned char cmd[5];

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

static void position(unsigned int record)
{
    cmd[0] = 'p';
    cmd[1] = 0x62;
    cmd[2] = (unsigned char)(record & 0xff);
    cmd[3] = (unsigned char)(record >> 8);
    cmd[4] = 1;
    cbm_write(15, cmd, 5);
}

int main(void)
{
    static char name[8] = "r,l,?";
    static char text[] = "record 0";
    unsigned int r;
    int n;

    name[4] = 100;
    cbm_open(15, 8, 15, "");
    cbm_open(2, 8, 2, name);
    show_status();
    for (r = 1; r <= 3; r++) {
        position(r);
        text[7] = (char)('0' + r);
        cbm_write(2, text, 8);
    }
    position(100);
    show_status();
    cbm_write(2, "last", 4);
    cbm_close(2);

    cbm_open(2, 8, 2, "r");
    position(2);
    n = cbm_read(2, buf, sizeof(buf) - 1);
    buf[n > 0 ? n : 0] = 0;
    printf("rec2 %s\n", buf);
    position(50);
    n = cbm_read(2, buf, sizeof(buf) - 1);
    printf("rec50 %d %d\n", n, (unsigned char)buf[0]);
    cbm_close(2);
    cbm_close(15);
    printf("rel done\n");
    for (;;) {
    }
    return 0;
}
