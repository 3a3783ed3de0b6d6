/*
 * main.h - start-up and the mode switches known before anything registers.
 */
#ifndef VIZO_MAIN_H
#define VIZO_MAIN_H

/* "-console": no user interface, no video output. */
extern int console_mode;
/* "-mulo": the machine only plays a SID tune, no video. */
extern int mulo_mode;
/* "-console" or "-mulo": no video output at all. */
extern int video_disabled_mode;

int main_program(int argc, char **argv);
/* The exit handler: runs the shut-down order. */
void main_exit(void);

#endif
