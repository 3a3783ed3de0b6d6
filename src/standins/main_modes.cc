/*
 * Temporary stand-in until the start-up code defines the mode switches.
 */
#include "main.h"

int video_disabled_mode = 0;
