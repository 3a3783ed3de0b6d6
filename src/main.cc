/*
 * main.cc - program entry.
 */
#include <cstdio>

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    std::printf("vizo\n");
    return 0;
}
