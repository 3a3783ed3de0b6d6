/*
 * filereq.cc - one file requester step that reads, stats and sorts a
 * directory of 1024 entries and draws its page: host milliseconds per step
 * (the menu's step is 20 ms).
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "arch/unix/gp2x/filereq.h"
#include "arch/unix/gp2x/gp2x.h"

int main(void)
{
    char tmpl[] = "/tmp/vizo-bench-req-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    /* 1022 entries and "." and "..", in an order the sort has to undo */
    for (int i = 0; i < 1022; i++) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/%c%04d.d64", tmpl, 'a' + (i * 7) % 26, 1021 - i);
        if (i % 10 == 0) {
            mkdir(name, 0755);
        } else {
            std::ofstream(name) << "x";
        }
    }
    std::vector<BYTE> screen(320 * 240);
    display_width = 320;
    const int rounds = 50;
    double best = 1e9, total = 0;
    size_t listed = 0;
    for (int r = 0; r < rounds; r++) {
        filereq_reset();
        auto t0 = std::chrono::steady_clock::now();
        file_req(screen.data(), dir.c_str());
        auto t1 = std::chrono::steady_clock::now();
        double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        best = ms < best ? ms : best;
        total += ms;
        listed = filereq_entries().size();
    }
    std::printf("file requester step, %zu entries read, stat'ed, sorted and drawn: "
                "best %.2f ms, mean %.2f ms (%d steps)\n",
                listed, best, total / rounds, rounds);
    std::system(("rm -rf '" + dir + "'").c_str());
    return listed == 1024 ? 0 : 1;
}
