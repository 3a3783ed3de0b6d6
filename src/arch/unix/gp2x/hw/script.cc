/*
 * script.cc - scripted input for runs without a person at the keys.
 *
 * One command a line: "FRAME down BUTTON", "FRAME up BUTTON",
 * "FRAME key KEYNAME down|up", "FRAME shot FILE.png", "FRAME quit".
 * Empty lines and lines starting with "#" are skipped.
 */
#include "arch/unix/gp2x/hw/hw.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef VIZO_HAVE_SDL2
#include <SDL.h>
#endif

#include "lib.h"

namespace {

// Turns a script text into an array of commands and frees such an array. The parser takes the text
// line by line, splits words off the front and checks what is left according to the command; the
// first bad line ends the parse with a message. Key names go through the host key lookup during
// the parse, so an unknown one is reported before the script runs. Commands keep the order of the
// text, and frame numbers are not checked for rising.
const char *const button_names[] = {
    "A", "B", "X", "Y", "L", "R", "SELECT", "MENU",
    "UP", "DOWN", "LEFT", "RIGHT", "VOLUP", "VOLDOWN",
};

// Case counts: "a" is not a button.
bool is_button(const std::string &name)
{
    for (const char *b : button_names) {
        if (name == b) {
            return true;
        }
    }
    return false;
}

std::string trim(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a])) {
        a++;
    }
    while (b > a && std::isspace((unsigned char)s[b - 1])) {
        b--;
    }
    return s.substr(a, b - a);
}

/* Splits off the next blank-delimited word. */
std::string word(std::string &rest)
{
    // At the end of the line this leaves nothing, and the empty word returned makes the callers'
    // checks fail.
    rest = trim(rest);
    size_t n = 0;
    while (n < rest.size() && !std::isspace((unsigned char)rest[n])) {
        n++;
    }
    std::string w = rest.substr(0, n);
    rest = rest.substr(n);
    return w;
}

} // namespace

long wiz_host_keynum(const char *name)
{
#ifdef VIZO_HAVE_SDL2
    SDL_Keycode k = SDL_GetKeyFromName(name);
    return k == SDLK_UNKNOWN ? -1 : (long)k;
#else
    // A single character stands for itself in lower case, so "A" and "a" both give 97.
    if (std::strlen(name) == 1) {
        return std::tolower((unsigned char)name[0]);
    }
    static const struct {
        const char *name;
        long key;
    } names[] = { { "Return", 13 }, { "Space", 32 }, { "Escape", 27 }, { "Backspace", 8 },
                  { "Tab", 9 }, { "Delete", 127 } };
    for (const auto &n : names) {
        if (std::strcmp(n.name, name) == 0) {
            return n.key;
        }
    }
    return -1;
#endif
}

int wiz_script_parse(const char *text, wiz_script_line_t **lines, int *count, int *bad_line,
                     char *error, size_t size)
{
    std::vector<wiz_script_line_t> out;
    int lineno = 0;
    const char *p = text;
    // Frees the arguments gathered so far, as the caller gets no array to free them through. The
    // command being parsed is not in the list yet, but it owns nothing: its argument is allocated
    // only after its last check.
    auto fail = [&](const char *msg, const std::string &line) {
        std::snprintf(error, size, "%s: \"%s\"", msg, line.c_str());
        *bad_line = lineno;
        for (wiz_script_line_t &l : out) {
            lib_free(l.arg);
        }
        *lines = nullptr;
        *count = 0;
        return -1;
    };
    while (*p != '\0') {
        const char *e = std::strchr(p, '\n');
        std::string line = e != nullptr ? std::string(p, (size_t)(e - p)) : std::string(p);
        // A last line without a newline leaves p on the terminator, which ends the loop.
        p = e != nullptr ? e + 1 : p + line.size();
        lineno++;
        // Trimming also drops the "\r" of a text with "\r\n" line ends.
        line = trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::string rest = line;
        std::string f = word(rest);
        char *end = nullptr;
        long frame = std::strtol(f.c_str(), &end, 10);
        // Frames count from 1, so "0" and "-3" are refused, and so is "12x", where end stops at
        // the "x".
        if (f.empty() || *end != '\0' || frame < 1) {
            return fail("frame number expected", line);
        }
        std::string cmd = word(rest);
        // Zeroed so that a quit command keeps a null arg.
        wiz_script_line_t l = {};
        l.frame = frame;
        if (cmd == "down" || cmd == "up") {
            std::string b = word(rest);
            if (!is_button(b) || !trim(rest).empty()) {
                return fail("unknown button", line);
            }
            l.kind = WIZ_SCRIPT_BUTTON;
            l.down = cmd == "down";
            l.arg = lib_stralloc(b.c_str());
        } else if (cmd == "key") {
            rest = trim(rest);
            // Key names may contain blanks, so the state is split off at the last one: "Left Shift
            // down" gives "Left Shift" and "down".
            size_t sp = rest.find_last_of(" \t");
            if (sp == std::string::npos) {
                return fail("key name and down or up expected", line);
            }
            std::string state = rest.substr(sp + 1);
            std::string name = trim(rest.substr(0, sp));
            if ((state != "down" && state != "up") || name.empty()) {
                return fail("key name and down or up expected", line);
            }
            if (wiz_host_keynum(name.c_str()) < 0) {
                return fail("unknown key name", line);
            }
            l.kind = WIZ_SCRIPT_KEY;
            l.down = state == "down";
            l.arg = lib_stralloc(name.c_str());
        } else if (cmd == "shot") {
            // The whole rest of the line is the name, blanks inside it included.
            std::string file = trim(rest);
            if (file.empty()) {
                return fail("file name expected", line);
            }
            l.kind = WIZ_SCRIPT_SHOT;
            l.arg = lib_stralloc(file.c_str());
        } else if (cmd == "quit") {
            if (!trim(rest).empty()) {
                return fail("nothing expected after quit", line);
            }
            l.kind = WIZ_SCRIPT_QUIT;
        } else {
            return fail("unknown command", line);
        }
        out.push_back(l);
    }
    *lines = static_cast<wiz_script_line_t *>(lib_malloc(sizeof(wiz_script_line_t) * (out.size() + 1)));
    // The plain copy hands the arg strings over to the array. Its one spare element keeps the
    // allocation above zero bytes when the script holds no commands.
    std::memcpy(*lines, out.data(), sizeof(wiz_script_line_t) * out.size());
    *count = (int)out.size();
    *bad_line = 0;
    return 0;
}

// Takes the count the parse returned, since the array has no end mark. The null and 0 left by a
// failed parse may be passed too.
void wiz_script_free(wiz_script_line_t *lines, int count)
{
    if (lines == nullptr) {
        return;
    }
    for (int i = 0; i < count; i++) {
        lib_free(lines[i].arg);
    }
    lib_free(lines);
}
