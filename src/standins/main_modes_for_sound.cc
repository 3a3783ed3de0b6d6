/*
 * Temporary stand-in for the process-wide mode switches until the
 * start-up code defines them.
 */
#include "main.h"

int console_mode = 0;
int mulo_mode = 0;
