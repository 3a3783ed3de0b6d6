/*
 * initcmdline.h - the program's own options and the handling of what is
 * left on the command line after them.
 */
#ifndef VIZO_INITCMDLINE_H
#define VIZO_INITCMDLINE_H

int initcmdline_init(void);
int initcmdline_check_args(int argc, char **argv);
int initcmdline_check_psid(void);
void initcmdline_check_attach(void);
void initcmdline_shutdown(void);

/* Decodes "$hh" escapes of a program name typed after the image name;
   a decoded 0 ends the name.  The result is new. */
char *initcmdline_decode_escapes(const char *text);

#endif
