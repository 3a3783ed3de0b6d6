// The whole program run headless in a temporary folder of its own, as the
// end-to-end tests of the LCD start it; they derive their fixtures from this.
#ifndef VIZO_TEST_GP2X_MENU_PROGRAM_RUN_H
#define VIZO_TEST_GP2X_MENU_PROGRAM_RUN_H

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "lcd.h"
#include "testfiles.h"

class ProgramRun : public ::testing::Test {
protected:
    const std::string program = VIZO_BUILD_DIR "/vizo";
    const std::string roms = test_roms_dir();
    std::string chargen; /* the character ROM, to read the C64's screen */
    std::string dir;     /* the folder the program runs in */
    std::string out, err;
    std::string run_as; /* a command the program runs under, as "setpriv ..." */

    /* Skips without the program, the machine's ROMs or pngtopnm; a derived
       SetUp calls this first and returns when IsSkipped(). */
    void SetUp() override
    {
        if (!exists(program)) {
            GTEST_SKIP() << "the program is not built";
        }
        NEED_ROMS(TEST_MACHINE_ROMS);
        if (!have_tool("pngtopnm")) {
            GTEST_SKIP() << "pngtopnm (netpbm) is not installed";
        }
        chargen = slurp(roms + "/chargen");
        char tmpl[] = "/tmp/vizo-run-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        char real[PATH_MAX];
        ASSERT_NE(realpath(tmpl, real), nullptr);
        dir = real;
    }
    void TearDown() override
    {
        if (!dir.empty()) {
            std::system(("chmod -R u+w '" + dir + "'; rm -rf '" + dir + "'").c_str());
        }
    }
    /* A shell command in the folder; its exit status. */
    int sh(const std::string &cmd) const
    {
        int st = std::system(("cd '" + dir + "' && " + cmd).c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    /* The program headless with the environment's settings (VIZO_HW_FRAMES,
       VIZO_HW_SHOT, ...) and the arguments, standard input from input when
       given; out and err take what it printed. Its exit status. */
    int run_program(const std::string &env, const std::string &args, const std::string &input = "")
    {
        int rc = sh("env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=" VIZO_LEAK_ASAN " LSAN_OPTIONS=" VIZO_LEAK_LSAN
                    " VIZO_HW=headless " + env + " " + run_as + " timeout 170 '" + program + "' " + args
                    + (input.empty() ? "" : " < '" + input + "'") + " > out.txt 2> err.txt");
        out = slurp(dir + "/out.txt");
        err = slurp(dir + "/err.txt");
        return rc;
    }
    /* A picture the program wrote into the folder. */
    Lcd shot(const std::string &name) const
    {
        Lcd l;
        EXPECT_TRUE(l.load(dir + "/" + name)) << name << "\n" << err;
        return l;
    }
    /* The messages at the top of the LCD, each on lines of its own as the
       front end wraps them, and each on standard error; the pixel row below
       them. */
    int expect_messages(const Lcd &lcd, const std::vector<std::string> &messages) const
    {
        int y = 0;
        if (lcd.rgb.empty()) {
            ADD_FAILURE() << "no picture";
            return y;
        }
        /* the font draws ` as ', so either may stand in a message */
        auto plain = [](std::string t) {
            for (char &c : t) {
                c = c == '`' ? '\'' : c;
            }
            return t;
        };
        for (const std::string &m : messages) {
            EXPECT_NE(plain(err).find("ui_error: " + plain(m) + "\n"), std::string::npos) << m << "\n" << err;
            for (const std::string &line : message_lines(m)) {
                EXPECT_EQ(lcd.text(0, y, 40), line) << "line " << y / 8;
                y += 8;
            }
        }
        return y;
    }
};

#endif
