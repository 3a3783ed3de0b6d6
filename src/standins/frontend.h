/* Temporary: the front end's hooks now live in arch/unix/gp2x/ui.h. */
#ifndef VIZO_STANDINS_FRONTEND_H
#define VIZO_STANDINS_FRONTEND_H
#include "arch/unix/gp2x/ui.h"
#endif
