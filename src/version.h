#ifndef VIZO_VERSION_H
#define VIZO_VERSION_H

/* The program's version, "major.minor.patch". */
const char *vizo_version(void);

#endif
