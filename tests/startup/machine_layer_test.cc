#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arch/unix/gp2x/ui.h"
#include "initcmdline.h"
#include "lib.h"
#include "machine.h"

namespace {

std::vector<ui_jam_action_t> answers;
std::vector<std::string> questions;

} // namespace

/* The front end's JAM question, answered from the list above. */
extern "C" ui_jam_action_t __wrap__Z13ui_jam_dialogPKcz(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *text = lib_mvsprintf(format, ap);
    va_end(ap);
    questions.push_back(text);
    lib_free(text);
    ui_jam_action_t a = answers.empty() ? UI_JAM_NONE : answers.front();
    if (!answers.empty()) {
        answers.erase(answers.begin());
    }
    return a;
}

TEST(MachineLayer, JamAnswersAndIgnoringLaterJams)
{
    answers = { UI_JAM_RESET, UI_JAM_HARD_RESET, UI_JAM_MONITOR, UI_JAM_NONE };
    EXPECT_EQ(machine_jam("   Main CPU: JAM at $%04X   ", 0x1234), JAM_CHOICE_RESET);
    EXPECT_EQ(machine_jam("x"), JAM_CHOICE_POWERUP);
    EXPECT_EQ(machine_jam("x"), JAM_CHOICE_MONITOR);
    EXPECT_EQ(machine_jam("x"), JAM_CHOICE_CONTINUE);
    ASSERT_EQ(questions.size(), 4u);
    EXPECT_EQ(questions[0], "   Main CPU: JAM at $1234   ");

    /* After "continue" nobody is asked until a reset request. */
    answers = { UI_JAM_RESET };
    EXPECT_EQ(machine_jam("x"), JAM_CHOICE_CONTINUE);
    EXPECT_EQ(questions.size(), 4u);
    machine_trigger_reset(MACHINE_RESET_MODE_SOFT);
    EXPECT_EQ(machine_jam("x"), JAM_CHOICE_RESET);
    EXPECT_EQ(questions.size(), 5u);
}

TEST(AutostartName, DollarEscapesInTheProgramPart)
{
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        { "GAME", "GAME" },
        { "$A0X", "\xa0X" },              /* codes of upper-case letters: as typed in lower case */
        { "A$41B", "AAB" },
        { "$GG", "$GG" },                 /* not hex digits: copied */
        { "END$4", "END$4" },             /* one digit at the end */
        { "$4X", "$4X" },
        { "AB$00CD", "AB" },              /* a decoded 0 ends the name */
        { "$$41", "$A" },
    };
    for (const Row &r : rows) {
        char *s = initcmdline_decode_escapes(r.in.c_str());
        EXPECT_EQ(std::string(s), r.out) << r.in;
        lib_free(s);
    }
}
