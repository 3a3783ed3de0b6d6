/*
 * cpu-singlestep FILE... - runs every single-instruction case of the given
 * files and ends with "N passed, M failed".
 */
#include <cstdio>
#include <memory>

#include "singlestep.h"

int main(int argc, char **argv)
{
    auto cpu = std::make_unique<flat_cpu>();
    std::memset(cpu->mem, 0, sizeof cpu->mem);
    cpu->logging = true; /* records stray stores so they are cleaned up */
    unsigned long passed = 0, failed = 0;
    for (int i = 1; i < argc; i++) {
        std::vector<ss_case> cases;
        if (!ss_load(argv[i], cases)) {
            std::fprintf(stderr, "%s: cannot read or malformed\n", argv[i]);
            failed++;
            continue;
        }
        unsigned long file_failed = 0;
        for (size_t k = 0; k < cases.size(); k++) {
            std::string why;
            if (ss_run(*cpu, cases[k], &why)) {
                passed++;
            } else {
                failed++;
                if (file_failed++ < 3) {
                    std::printf("%s case %zu: %s\n", argv[i], k, why.c_str());
                }
            }
        }
    }
    std::printf("%lu passed, %lu failed\n", passed, failed);
    return failed ? 1 : 0;
}
