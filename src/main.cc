/*
 * main.cc - program entry.
 */
#include "main.h"

int main(int argc, char **argv)
{
    return main_program(argc, argv);
}
