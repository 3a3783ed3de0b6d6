// The window presenter and the host's keys, on SDL2's display-less driver.
#include <gtest/gtest.h>

#ifdef VIZO_HAVE_SDL2

#include <cstdlib>
#include <string>

#include <SDL.h>

#include "arch/unix/gp2x/hw/hw.h"
#include "arch/unix/gp2x/wiz.h"

/* The system's D-Bus library that SDL2 loads keeps one block to the end. */
extern "C" const char *__lsan_default_suppressions(void)
{
    return "leak:libdbus-1.so\n";
}

namespace {

/* The presenter with a window on SDL2's display-less driver; the window
   opens at the first flip.  *opened false when SDL2 has no such driver. */
void open_window(bool *opened)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("DISPLAY", ":vizo-test", 1);
    unsetenv("VIZO_HW");
    unsetenv("VIZO_HW_FRAMES");
    unsetenv("VIZO_HW_SCRIPT");
    unsetenv("VIZO_HW_SHOT");
    wiz_sim_reset();
    ASSERT_EQ(wiz_init(8, 22025, 16, 1), 0);
    wiz_video_flip_single();
    *opened = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!*opened) {
        wiz_deinit();
        wiz_sim_reset();
    }
}

void key(SDL_Keycode sym, bool down)
{
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.type = e.type;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    SDL_PushEvent(&e);
}

TEST(Gp2xWindow, ButtonKeysAndClosingTheWindow)
{
    bool opened = false;
    ASSERT_NO_FATAL_FAILURE(open_window(&opened));
    if (!opened) {
        GTEST_SKIP() << "SDL2 has no display-less video driver here";
    }
    const struct {
        SDL_Keycode sym;
        DWORD bits;
    } rows[] = {
        { SDLK_F9, WIZ_SELECT }, { SDLK_F10, WIZ_L }, { SDLK_F11, WIZ_R }, { SDLK_F12, WIZ_MENU },
        { SDLK_KP_0, WIZ_B }, { SDLK_KP_PERIOD, WIZ_A }, { SDLK_KP_ENTER, WIZ_X },
        { SDLK_KP_5, WIZ_Y }, { SDLK_RALT, 0x42 }, { SDLK_PAUSE, WIZ_VOLUP },
        { SDLK_SCROLLLOCK, WIZ_VOLDOWN }, { SDLK_KP_8, WIZ_UP }, { SDLK_KP_3, WIZ_DOWN | WIZ_RIGHT },
        { SDLK_p, 0 },
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(SDL_GetKeyName(r.sym));
        key(r.sym, true);
        EXPECT_EQ(wiz_joystick_read(0), r.bits);
        key(r.sym, false);
        EXPECT_EQ(wiz_joystick_read(0), 0u);
    }
    EXPECT_EQ(wiz_hw->quit_requested(), 0);
    SDL_Event q = {};
    q.type = SDL_QUIT;
    SDL_PushEvent(&q);
    wiz_joystick_read(0);
    EXPECT_EQ(wiz_hw->quit_requested(), 1);
    wiz_deinit();
    wiz_sim_reset();
    unsetenv("DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
}

/* A key event as the X server's tools deliver it: with its own timestamp. */
void key_at(SDL_Keycode sym, bool down, Uint32 ms)
{
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.type = e.type;
    e.key.timestamp = ms;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    ASSERT_EQ(SDL_PeepEvents(&e, 1, SDL_ADDEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 1);
}

TEST(Gp2xWindow, ButtonKeysNeverTypeAndTheirSyntheticCompanionsNeither)
{
    bool opened = false;
    ASSERT_NO_FATAL_FAILURE(open_window(&opened));
    if (!opened) {
        GTEST_SKIP() << "SDL2 has no display-less video driver here";
    }
    struct Case {
        const char *what;
        SDL_Keycode first, second;
        Uint32 first_ms, second_ms;
        DWORD bits;     /* the buttons held while both are down */
        int typed;      /* host key events queued for the C64 keyboard */
    } cases[] = {
        { "Right Ctrl alone", SDLK_RCTRL, SDLK_UNKNOWN, 10, 0, WIZ_B, 0 },
        /* xdotool presses Left Ctrl in the same instant to give Right Ctrl its modifier */
        { "xdotool's Right Ctrl", SDLK_LCTRL, SDLK_RCTRL, 20, 20, WIZ_B, 0 },
        { "xdotool's Right Alt", SDLK_LALT, SDLK_RALT, 30, 30, 0x42, 0 },
        /* the Commodore key held, then fire a moment later: both count */
        { "Left Ctrl, then Right Ctrl", SDLK_LCTRL, SDLK_RCTRL, 40, 55, WIZ_B, 2 },
        { "Left Ctrl alone", SDLK_LCTRL, SDLK_UNKNOWN, 60, 0, 0, 2 },
        { "keypad 0 and a letter", SDLK_p, SDLK_KP_0, 70, 70, WIZ_B, 2 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        wiz_sim_keys_reset();
        key_at(c.first, true, c.first_ms);
        if (c.second != SDLK_UNKNOWN) {
            key_at(c.second, true, c.second_ms);
        }
        EXPECT_EQ(wiz_joystick_read(0), c.bits);
        key_at(c.first, false, c.second_ms + 100);
        if (c.second != SDLK_UNKNOWN) {
            key_at(c.second, false, c.second_ms + 100);
        }
        EXPECT_EQ(wiz_joystick_read(0), 0u);
        EXPECT_EQ(wiz_sim_keys_waiting(), c.typed);
    }
    wiz_sim_keys_reset();
    wiz_deinit();
    wiz_sim_reset();
    unsetenv("DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
}

TEST(Gp2xWindow, ADisplayThatCannotBeOpenedRunsHeadless)
{
    /* SDL would fall back to its invisible offscreen driver */
    setenv("DISPLAY", ":vizo-no-such-display", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("VIZO_HW");
    unsetenv("VIZO_HW_FRAMES");
    unsetenv("VIZO_HW_SCRIPT");
    unsetenv("VIZO_HW_SHOT");
    wiz_sim_reset();
    ASSERT_EQ(wiz_init(8, 22025, 16, 1), 0);
    testing::internal::CaptureStderr();
    wiz_video_flip_single();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_NE(err.find("no window can be opened; running headless"), std::string::npos) << err;
    wiz_video_flip_single();
    EXPECT_EQ(wiz_sim_compositions(), 0u);
    wiz_deinit();
    wiz_sim_reset();
    unsetenv("DISPLAY");
}

} // namespace

#endif
