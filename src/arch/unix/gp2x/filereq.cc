/*
 * filereq.cc - the file requester and the image browser.
 *
 * The requester lists a host directory (directories first, then files, each
 * by name), walks up and down the tree and unpacks a zip archive into ./tmp
 * with the external unzip; the browser lists the files inside a disk or tape
 * image so that one program can be picked.
 */
#include "arch/unix/gp2x/filereq.h"

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

#include "arch/unix/archdep.h"
#include "arch/unix/gp2x/gp2x.h"
#include "arch/unix/gp2x/ui.h"
#include "imagecontents/imagecontents.h"
#include "lib.h"
#include "log.h"
#include "zfile.h"

namespace {

const char blank_line[] = "                                 ";
const int list_rows = 25;
/* Columns of a name in the list, from x 80; a longer name ends in the cut
   marker, and the cursor's name is shown whole on the two lines below the
   list (66 characters; a longer one is cut there too). */
const size_t name_cols = 24;
const size_t full_cols = sizeof blank_line - 1;
const int full_name_y = 24 + 8 * list_rows;

/* file requester */
std::string cwd = ".";
std::vector<filereq_entry_t> entries;
int cursor = 0, first = 0;
std::string shown_dir;
bool y_armed = true;

/* image browser */
std::vector<std::string> lines;     /* title, then one line per file */
std::vector<std::string> names;     /* the files' own names */
bool lines_read = false;
int img_cursor = 0, img_first = 0;
std::string chosen_name;

bool read_dir(void)
{
    entries.clear();
    DIR *d = opendir(cwd.c_str());
    if (d == nullptr) {
        std::printf("error opening directory %s\n", cwd.c_str());
        return false;
    }
    struct dirent *e;
    while ((int)entries.size() < FILEREQ_MAX_ENTRIES && (e = readdir(d)) != nullptr) {
        std::string path = cwd + "/" + e->d_name;
        struct stat st;
        int kind = (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ? 1 : 0;
        entries.push_back({ e->d_name, kind });
    }
    closedir(d);
    sort_dir(entries, 1);
    if (cwd != shown_dir) {
        cursor = first = 0;
        shown_dir = cwd;
    }
    return true;
}

/* Cursor keys over a list of count entries, 25 rows shown. */
bool navigate(int &cur, int &top, int count)
{
    if (input_down) {
        input_down = 0;
        if (cur < count - 1) {
            cur++;
        }
        if (cur - top > list_rows - 1) {
            top++;
        }
    } else if (input_up) {
        input_up = 0;
        if (cur > 0) {
            cur--;
        }
        if (cur < top) {
            top--;
        }
    } else if (input_left) {
        input_left = 0;
        cur = std::max(cur - 10, 0);
        if (cur < top) {
            top = cur;
        }
    } else if (input_right) {
        input_right = 0;
        cur = cur < count - 11 ? cur + 10 : std::max(count - 1, 0);
        if (cur - top > list_rows - 1) {
            top = cur - (list_rows - 1);
        }
    } else {
        return false;
    }
    return true;
}

/* "a/b/.." -> "a", unless b starts with "." or has "." second. */
std::string parent_of(const std::string &path)
{
    std::string base = path.substr(0, path.size() - 3);
    size_t slash = base.rfind('/');
    std::string last = slash == std::string::npos ? base : base.substr(slash + 1);
    if ((!last.empty() && last[0] == '.') || (last.size() > 1 && last[1] == '.')) {
        return path;
    }
    std::string up = slash == std::string::npos ? "" : base.substr(0, slash);
    return up.empty() ? "." : up;
}

bool ends_with(const std::string &s, const char *tail)
{
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

/* Never lets a path pass for an option of the external program. */
std::string safe_dir(const char *dir)
{
    std::string d = dir;
    if (d.empty()) {
        return ".";
    }
    if (d[0] != '.' && d[0] != '/') {
        d = "./" + d;
    }
    return d;
}

void unzip_entry(const filereq_entry_t &e)
{
    std::string path = cwd + "/" + e.name;
    char *argv[] = { const_cast<char *>("unzip"), const_cast<char *>("-o"),
                     const_cast<char *>(path.c_str()), const_cast<char *>("-d"),
                     const_cast<char *>("./tmp"), nullptr };
    /* As the media reader's unpacking: a zip bomb would fill the card. */
    int status = archdep_spawn_limited("unzip", argv, nullptr, nullptr, zfile_unpacked_limit());
    if (status != 0) {
        ui_error("Cannot unzip `%s' (status %d).", path.c_str(), status);
        return;
    }
    cwd = "./tmp";
    entries.clear();
}

void draw_row(BYTE *screen, int y, int bg)
{
    draw_ascii_string(screen, display_width, 32, y, blank_line, menu_fg, bg);
}

/* The name in at most cols columns at (x, y); a cut name's last column is
   the marker '>' in reverse. */
void draw_name(BYTE *screen, int x, int y, const std::string &name, size_t cols, int bg)
{
    if (name.size() <= cols) {
        draw_ascii_string(screen, display_width, x, y, name.c_str(), menu_fg, bg);
        return;
    }
    draw_ascii_string(screen, display_width, x, y, name.substr(0, cols - 1).c_str(), menu_fg, bg);
    draw_ascii_string(screen, display_width, x + 8 * (int)(cols - 1), y, ">", bg, menu_fg);
}

/* The cursor's name when the list had to cut it, else blank lines. */
void draw_full_name(BYTE *screen, const std::string &name)
{
    draw_row(screen, full_name_y, menu_bg);
    draw_row(screen, full_name_y + 8, menu_bg);
    if (name.size() <= name_cols) {
        return;
    }
    draw_ascii_string(screen, display_width, 32, full_name_y, name.substr(0, full_cols).c_str(),
                      menu_fg, menu_bg);
    if (name.size() > full_cols) {
        draw_name(screen, 32, full_name_y + 8, name.substr(full_cols), full_cols, menu_bg);
    }
}

/* The image's text as the browser draws it: the $A0 padding of disk and
   file names is the C64's shifted space, a blank on its screen. */
std::string blank_padding(const char *text)
{
    std::string s = text;
    for (char &c : s) {
        if ((BYTE)c == 0xa0) {
            c = ' ';
        }
    }
    return s;
}

bool read_image(const char *image)
{
    lines.clear();
    names.clear();
    image_contents_t *c = diskcontents_filesystem_read(image);
    if (c == nullptr) {
        c = tapecontents_read(image);
    }
    if (c == nullptr) {
        return false;
    }
    char *t = image_contents_to_string(c, 0);
    lines.push_back(blank_padding(t));
    lib_free(t);
    for (image_contents_file_list_t *p = c->file_list;
         p != nullptr && (int)names.size() < IMAGEREQ_MAX_FILES; p = p->next) {
        char *s = image_contents_file_to_string(p, 0);
        lines.push_back(blank_padding(s));
        lib_free(s);
        std::string n;
        for (int i = 0; i < IMAGE_CONTENTS_NAME_LEN && p->name[i] != 0xa0 && p->name[i] != 0; i++) {
            n += (char)p->name[i];
        }
        names.push_back(n);
    }
    if (names.empty()) {
        lines.emplace_back("(EMPTY IMAGE.)");
    }
    image_contents_destroy(c);
    img_cursor = img_first = 0;
    lines_read = true;
    return true;
}

} // namespace

void sort_dir(std::vector<filereq_entry_t> &list, int directories_first)
{
    std::stable_sort(list.begin(), list.end(),
                     [directories_first](const filereq_entry_t &a, const filereq_entry_t &b) {
                         if (directories_first && a.kind != b.kind) {
                             return a.kind < b.kind;
                         }
                         return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
                     });
}

req_result_t file_req(BYTE *screen, const char *dir)
{
    req_result_t r;
    if (dir != nullptr) {
        cwd = safe_dir(dir);
        entries.clear();
    }
    if (entries.empty() && !read_dir()) {
        r.state = req_state::cancelled;
        return r;
    }
    int count = (int)entries.size();

    draw_ascii_string(screen, display_width, 32, 8, "B=load/browse, Y=unzip", menu_fg, menu_bg);
    draw_row(screen, 16, menu_bg);
    draw_ascii_string(screen, display_width, 32, 16, cwd.c_str(), menu_fg, menu_bg);
    for (int row = 0; row < list_rows; row++) {
        int i = first + row;
        int y = 24 + 8 * row;
        int bg = i == cursor && i < count ? menu_hl : menu_bg;
        draw_row(screen, y, bg);
        if (i >= count) {
            continue;
        }
        if (entries[i].kind == 0) {
            draw_ascii_string(screen, display_width, 32, y, "<DIR> ", menu_fg, bg);
        }
        draw_name(screen, 80, y, entries[i].name, name_cols, bg);
    }
    draw_full_name(screen, count > 0 ? entries[cursor].name : std::string());

    /* Y acts once per press: the poll sets it again every step while held */
    bool y_press = input_y != 0 && y_armed;
    y_armed = input_y == 0;
    input_y = 0;

    if (navigate(cursor, first, count)) {
        return r;
    }
    if (input_b) {
        input_b = 0;
        if (count == 0) {
            return r;
        }
        filereq_entry_t e = entries[cursor];
        entries.clear();
        std::string path = cwd + "/" + e.name;
        if (e.kind == 1) {
            r.state = req_state::chosen;
            r.value = path;
            return r;
        }
        if (ends_with(path, "/.")) {
            /* read again */
        } else if (ends_with(path, "/..")) {
            cwd = parent_of(path);
        } else {
            cwd = path;
        }
        return r;
    }
    if (input_x) {
        input_x = 0;
        r.state = req_state::cancelled;
        return r;
    }
    if (y_press && count > 0) {
        unzip_entry(entries[cursor]);
    }
    return r;
}

req_result_t image_file_req(BYTE *screen, const char *image)
{
    req_result_t r;
    if (!lines_read && !read_image(image)) {
        r.state = req_state::cancelled;
        return r;
    }
    int count = (int)lines.size() - 1;

    draw_row(screen, 16, menu_bg);
    draw_petscii_string(screen, display_width, 32, 16, lines[0].c_str(), menu_fg, menu_bg);
    for (int row = 0; row < list_rows; row++) {
        int i = img_first + row;
        int y = 24 + 8 * row;
        if (i >= count) {
            draw_row(screen, y, menu_bg);
            continue;
        }
        int bg = i == img_cursor ? menu_hl : menu_bg;
        draw_row(screen, y, bg);
        draw_petscii_string(screen, display_width, 32, y, lines[i + 1].c_str(), menu_fg, bg);
    }

    if (navigate(img_cursor, img_first, count)) {
        return r;
    }
    if (input_b) {
        input_b = 0;
        if (names.empty()) {
            return r;
        }
        chosen_name = names[img_cursor];
        lines_read = false;
        r.state = req_state::chosen;
        r.value = chosen_name;
        return r;
    }
    if (input_x) {
        input_x = 0;
        lines_read = false;
        r.state = req_state::cancelled;
    }
    return r;
}

const std::string &filereq_cwd(void)
{
    return cwd;
}

const std::vector<filereq_entry_t> &filereq_entries(void)
{
    return entries;
}

int filereq_cursor(void)
{
    return cursor;
}

void filereq_reset(void)
{
    cwd.assign(1, '.');
    entries.clear();
    cursor = first = 0;
    shown_dir.clear();
    y_armed = true;
    lines.clear();
    names.clear();
    lines_read = false;
    img_cursor = img_first = 0;
}
