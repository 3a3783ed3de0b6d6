/*
 * window.cc - the simulated LCD in an SDL2 window, and the host's keys.
 *
 * The window opens at the first flip, integer-scaled and resizable.  The
 * button keys (function keys and the numeric keypad) work the handheld's
 * buttons; every other key types into the C64 keyboard through the keymap.
 * A game controller, when one is present, works the buttons too.
 */
#include "arch/unix/gp2x/hw/hw.h"

#ifdef VIZO_HAVE_SDL2

#include <cstdlib>
#include <cstring>
#include <vector>

#include <SDL.h>

namespace {

SDL_Window *window = nullptr;
SDL_Renderer *renderer = nullptr;
SDL_Texture *texture = nullptr;
SDL_GameController *pad = nullptr;
bool closed = false;
const BYTE *last_rgb = nullptr;
Uint64 frame_ticks = 0;     /* performance-counter ticks per host display refresh */
Uint64 last_shown = 0;

struct key_button {
    SDL_Keycode key;
    const char *button;
    const char *button2;
};

const key_button key_buttons[] = {
    { SDLK_F9, "SELECT", nullptr },
    { SDLK_F10, "L", nullptr },
    { SDLK_F11, "R", nullptr },
    { SDLK_F12, "MENU", nullptr },
    { SDLK_KP_8, "UP", nullptr },
    { SDLK_KP_2, "DOWN", nullptr },
    { SDLK_KP_4, "LEFT", nullptr },
    { SDLK_KP_6, "RIGHT", nullptr },
    { SDLK_KP_7, "UP", "LEFT" },
    { SDLK_KP_9, "UP", "RIGHT" },
    { SDLK_KP_1, "DOWN", "LEFT" },
    { SDLK_KP_3, "DOWN", "RIGHT" },
    { SDLK_KP_0, "B", nullptr },
    { SDLK_RCTRL, "B", nullptr },
    { SDLK_KP_PERIOD, "A", nullptr },
    { SDLK_KP_ENTER, "X", nullptr },
    { SDLK_KP_5, "Y", nullptr },
    { SDLK_RALT, "EXTRA", nullptr },
    { SDLK_PAUSE, "VOLUP", nullptr },
    { SDLK_SCROLLLOCK, "VOLDOWN", nullptr },
    { SDLK_VOLUMEUP, "VOLUP", nullptr },
    { SDLK_VOLUMEDOWN, "VOLDOWN", nullptr },
};

struct pad_button {
    SDL_GameControllerButton b;
    const char *button;
};

const pad_button pad_buttons[] = {
    { SDL_CONTROLLER_BUTTON_A, "B" },
    { SDL_CONTROLLER_BUTTON_B, "A" },
    { SDL_CONTROLLER_BUTTON_X, "X" },
    { SDL_CONTROLLER_BUTTON_Y, "Y" },
    { SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "L" },
    { SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, "R" },
    { SDL_CONTROLLER_BUTTON_BACK, "SELECT" },
    { SDL_CONTROLLER_BUTTON_START, "MENU" },
    { SDL_CONTROLLER_BUTTON_DPAD_UP, "UP" },
    { SDL_CONTROLLER_BUTTON_DPAD_DOWN, "DOWN" },
    { SDL_CONTROLLER_BUTTON_DPAD_LEFT, "LEFT" },
    { SDL_CONTROLLER_BUTTON_DPAD_RIGHT, "RIGHT" },
};

void draw(void)
{
    if (renderer == nullptr || texture == nullptr || last_rgb == nullptr) {
        return;
    }
    SDL_UpdateTexture(texture, nullptr, last_rgb, 320 * 3);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    int scale = w / 320 < h / 240 ? w / 320 : h / 240;
    if (scale < 1) {
        scale = 1;
    }
    SDL_Rect dst = { (w - 320 * scale) / 2, (h - 240 * scale) / 2, 320 * scale, 240 * scale };
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, &dst);
    SDL_RenderPresent(renderer);
}

const key_button *button_of(SDL_Keycode key)
{
    for (const key_button &b : key_buttons) {
        if (b.key == key) {
            return &b;
        }
    }
    return nullptr;
}

/* X input made by tools (xdotool, a VNC server) gives a synthetic Right Ctrl
   or Right Alt its modifier by pressing the left one in the same instant,
   and lets it go with it.  Those left keys are no keys the user typed (Left
   Ctrl is the C64's Commodore key): a button key's companion pressed within
   the same millisecond as the button key stays out of the C64's keyboard
   until it is let go. */
const struct {
    SDL_Keycode button, companion;
} companions[] = { { SDLK_RCTRL, SDLK_LCTRL }, { SDLK_RALT, SDLK_LALT } };

bool companion_held[2] = { false, false };

void key_event(const SDL_KeyboardEvent &k)
{
    if (k.repeat) {
        return;
    }
    int down = k.type == SDL_KEYDOWN;
    const key_button *b = button_of(k.keysym.sym);
    if (b != nullptr) {
        wiz_sim_button(b->button, down);
        if (b->button2 != nullptr) {
            wiz_sim_button(b->button2, down);
        }
        return;
    }
    wiz_sim_key((long)k.keysym.sym, down);
}

/* One poll's key events: the companion presses and their releases are
   dropped, the others handed on in their order. */
void key_events(const std::vector<SDL_KeyboardEvent> &keys)
{
    for (const SDL_KeyboardEvent &k : keys) {
        bool companion = false;
        for (size_t c = 0; c < 2; c++) {
            if (k.repeat || k.keysym.sym != companions[c].companion) {
                continue;
            }
            if (k.type == SDL_KEYUP) {
                companion = companion_held[c];
                companion_held[c] = false;
                continue;
            }
            for (const SDL_KeyboardEvent &o : keys) {
                if (o.type == SDL_KEYDOWN && !o.repeat && o.keysym.sym == companions[c].button
                    && o.timestamp == k.timestamp) {
                    companion = companion_held[c] = true;
                }
            }
        }
        if (!companion) {
            key_event(k);
        }
    }
}

void pad_axis(const SDL_ControllerAxisEvent &a)
{
    const int dead = 16384;
    if (a.axis == SDL_CONTROLLER_AXIS_LEFTX) {
        wiz_sim_button("LEFT", a.value < -dead);
        wiz_sim_button("RIGHT", a.value > dead);
    } else if (a.axis == SDL_CONTROLLER_AXIS_LEFTY) {
        wiz_sim_button("UP", a.value < -dead);
        wiz_sim_button("DOWN", a.value > dead);
    }
}

} // namespace

int wiz_window_open(void)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        return -1;
    }
    /* With a display that cannot be opened SDL falls back to a driver that
       shows nothing; only an explicit SDL_VIDEODRIVER may choose one. */
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *wanted = std::getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && (wanted == nullptr || *wanted == '\0')
        && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return -1;
    }
    window = SDL_CreateWindow("vizo", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                              SDL_WINDOW_RESIZABLE);
    if (window != nullptr) {
        renderer = SDL_CreateRenderer(window, -1, 0);
    }
    if (renderer != nullptr) {
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                    320, 240);
    }
    if (texture == nullptr) {
        wiz_window_close();
        return -1;
    }
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) {
        for (int i = 0; i < SDL_NumJoysticks(); i++) {
            if (SDL_IsGameController(i)) {
                pad = SDL_GameControllerOpen(i);
                break;
            }
        }
    }
    SDL_DisplayMode mode;
    int hz = SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate
                                                                               : 60;
    frame_ticks = SDL_GetPerformanceFrequency() / (Uint64)hz;
    last_shown = 0;
    closed = false;
    return 0;
}

int wiz_window_due(void)
{
    /* a little early is on time: 50 frames a second on a 50 Hz display all show */
    Uint64 now = SDL_GetPerformanceCounter();
    if (last_shown != 0 && now - last_shown < frame_ticks - frame_ticks / 8) {
        return 0;
    }
    last_shown = now;
    return 1;
}

void wiz_window_show(const BYTE *rgb)
{
    last_rgb = rgb;
    draw();
}

void wiz_window_close(void)
{
    if (pad != nullptr) {
        SDL_GameControllerClose(pad);
        pad = nullptr;
    }
    if (texture != nullptr) {
        SDL_DestroyTexture(texture);
        texture = nullptr;
    }
    if (renderer != nullptr) {
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
    }
    if (window != nullptr) {
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    last_rgb = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER);
}

int wiz_window_closed(void)
{
    return closed ? 1 : 0;
}

void wiz_window_events(void)
{
    SDL_Event e;
    std::vector<SDL_KeyboardEvent> keys;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                closed = true;
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                    closed = true;
                } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED
                           || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    draw();
                }
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                keys.push_back(e.key);
                break;
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_CONTROLLERBUTTONUP:
                for (const pad_button &b : pad_buttons) {
                    if (b.b == e.cbutton.button) {
                        wiz_sim_button(b.button, e.type == SDL_CONTROLLERBUTTONDOWN);
                    }
                }
                break;
            case SDL_CONTROLLERAXISMOTION:
                pad_axis(e.caxis);
                break;
            default:
                break;
        }
    }
    key_events(keys);
}

#else

int wiz_window_open(void)
{
    return -1;
}

void wiz_window_show(const BYTE *rgb)
{
    (void)rgb;
}

void wiz_window_close(void)
{
}

int wiz_window_due(void)
{
    return 0;
}

int wiz_window_closed(void)
{
    return 0;
}

void wiz_window_events(void)
{
}

#endif
