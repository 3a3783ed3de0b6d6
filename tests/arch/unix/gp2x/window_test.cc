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
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("DISPLAY", ":vizo-test", 1);
    unsetenv("VIZO_HW");
    unsetenv("VIZO_HW_FRAMES");
    unsetenv("VIZO_HW_SCRIPT");
    unsetenv("VIZO_HW_SHOT");
    wiz_sim_reset();
    ASSERT_EQ(wiz_init(8, 22025, 16, 1), 0);
    /* the window opens at the first flip */
    wiz_video_flip_single();
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        wiz_deinit();
        wiz_sim_reset();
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
