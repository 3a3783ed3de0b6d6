// Helpers for tests on disk images: temporary folders, the Debian image tools,
// and byte-level access through a private virtual drive.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "diskimage/diskimage.h"
#include "vdrive/vdrive.h"

namespace disktest {

using Bytes = std::vector<BYTE>;

// Owns its folder: the destructor deletes it with everything inside, so a copy would share the
// path and remove it early. Declared before a Drive in the same scope, it is destroyed after it,
// and the image is closed before its folder goes.
struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/vizo-disk-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// The shell's "command -v" exits with 0 when it can find the name. The name goes in unquoted and
// must be a single plain word.
inline bool have_tool(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns standard output alone. The exit status is dropped, and a pipe that cannot be opened also
// gives "", so callers judge a command by its text or by the files it leaves.
inline std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

// A file that cannot be opened gives an empty vector, so check the size before indexing.
inline Bytes read_file(const std::string &name)
{
    std::ifstream f(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline void write_file(const std::string &name, const Bytes &data)
{
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
}

// The i >> 8 term changes the sequence from one 256-byte page to the next: with seed 0, byte 0 is
// 0 and byte 256 is 1. Swapped or repeated pages therefore show.
inline Bytes pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        b[i] = (BYTE)((i * 7 + seed * 13 + (i >> 8)) & 0xff);
    }
    return b;
}

// Opens the image on construction and closes it on destruction. Tests put it in an inner scope
// when a tool or another Drive is to read the finished image afterwards.
struct Drive {
    vdrive_t *vd = nullptr;
    explicit Drive(const std::string &image, unsigned read_only = 0)
    {
        vdrive_init();
        vd = vdrive_internal_open_fsimage(image.c_str(), read_only);
    }
    ~Drive() { vdrive_internal_close_disk_image(vd); }

    // The message on channel 15, read up to its carriage return (releases it).
    std::string status()
    {
        std::string s;
        // The bound ends the loop even if no end status comes. The last byte arrives together with
        // SERIAL_EOF, so it is added before the status is looked at.
        for (int i = 0; i < 300; i++) {
            BYTE b;
            int st = vdrive_iec_read(vd, &b, 15);
            s += (char)b;
            if (st == SERIAL_EOF) {
                break;
            }
        }
        if (!s.empty() && s.back() == '\r') {
            s.pop_back();
        }
        return s;
    }

    // Reads the message straight after the command, so none is left over for the next one. The
    // outcome is judged by this text and not by the return value of the execute call.
    std::string command(const std::string &cmd)
    {
        vdrive_command_execute(vd, (const BYTE *)cmd.data(), (unsigned int)cmd.size());
        return status();
    }

    int open(const std::string &name, unsigned secondary)
    {
        // The length is passed along, so a name may hold raw bytes such as a record length or a
        // NUL.
        return vdrive_iec_open(vd, (const BYTE *)name.data(), (unsigned int)name.size(),
                               secondary, nullptr);
    }

    // Writes a whole file on a channel; yields the close status or the first failure.
    int save(const std::string &name, const Bytes &data, unsigned secondary = 1)
    {
        int st = open(name, secondary);
        if (st != SERIAL_OK) {
            return st;
        }
        for (BYTE b : data) {
            st = vdrive_iec_write(vd, b, secondary);
            if (st != SERIAL_OK) {
                // Closes the channel before leaving, and returns the write's status rather than
                // that of the close.
                vdrive_iec_close(vd, secondary);
                return st;
            }
        }
        return vdrive_iec_close(vd, secondary);
    }

    // Reads a channel to its end (bounded), yielding the bytes; -1 status on open failure.
    bool load(const std::string &name, Bytes &out, unsigned secondary = 0,
              size_t limit = 1 << 20)
    {
        out.clear();
        if (open(name, secondary) != SERIAL_OK) {
            return false;
        }
        for (size_t i = 0; i < limit; i++) {
            BYTE b;
            // SERIAL_EOF comes with a valid last byte, which is kept; SERIAL_ERROR ends the loop
            // before its byte is stored.
            int st = vdrive_iec_read(vd, &b, secondary);
            if (st == SERIAL_ERROR) {
                break;
            }
            out.push_back(b);
            if (st == SERIAL_EOF) {
                break;
            }
        }
        vdrive_iec_close(vd, secondary);
        // True means that the file opened. A read error or the limit just leaves fewer bytes in
        // out.
        return true;
    }
};

// The common form of both listings below, so the drive's own directory can be compared with that
// of cc1541 by ==.
struct ListEntry {
    unsigned blocks;
    std::string name; // ASCII, as cc1541 prints it
    std::string type; // lower-case type text
    bool operator==(const ListEntry &o) const
    {
        return blocks == o.blocks && name == o.name && type == o.type;
    }
};

inline std::string petscii_to_ascii(const std::string &s)
{
    std::string r;
    // Unsigned, as values from 0xc1 up would be negative in a signed char and miss the second
    // range. $41 becomes 'a' and $C1 becomes 'A'.
    for (unsigned char c : s) {
        if (c >= 0x41 && c <= 0x5a) {
            r += (char)(c + 0x20);
        } else if (c >= 0xc1 && c <= 0xda) {
            r += (char)(c - 0x80);
        } else {
            r += (char)c;
        }
    }
    return r;
}

// Parses the "$" program: entries and blocks free.
inline std::vector<ListEntry> parse_listing(const Bytes &prg, unsigned *free_blocks)
{
    std::vector<ListEntry> list;
    // Skips the two-byte load address in front of the BASIC lines.
    size_t p = 2;
    bool header = true;
    while (p + 4 <= prg.size()) {
        // Each line starts with a two-byte link, and a zero link ends the program.
        if (prg[p] == 0 && prg[p + 1] == 0) {
            break;
        }
        // The BASIC line number, low byte first, carries the block count.
        unsigned num = prg[p + 2] | (prg[p + 3] << 8);
        size_t q = p + 4;
        std::string text;
        while (q < prg.size() && prg[q] != 0) {
            text += (char)prg[q++];
        }
        // Steps by the NUL that ends the text; link values are not followed.
        p = q + 1;
        // The first line is the disk title. It has quotes as well and would otherwise pass for a
        // file.
        if (header) {
            header = false;
            continue;
        }
        size_t a = text.find('"');
        // A line without quotes is the closing one with the free blocks.
        if (a == std::string::npos) {
            *free_blocks = num;
            continue;
        }
        size_t b = text.find('"', a + 1);
        std::string name = text.substr(a + 1, b - a - 1);
        std::string rest = text.substr(b + 1);
        // Passes the padding and the * of an unclosed file, so that the type comes out as three
        // plain letters.
        size_t t = rest.find_first_not_of(" *");
        std::string type = rest.substr(t, 3);
        for (auto &c : type) {
            c = (char)tolower(c);
        }
        list.push_back({num, petscii_to_ascii(name), type});
    }
    return list;
}

// cc1541's listing of an image.
inline std::vector<ListEntry> cc1541_listing(const std::string &image, unsigned *free_blocks)
{
    std::string out = run("cc1541 '" + image + "' 2>/dev/null");
    std::vector<ListEntry> list;
    size_t pos = 0;
    bool header = true;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        std::string line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // A last line without a newline is still parsed, after which pos reaches the end and stops
        // the loop.
        pos = nl == std::string::npos ? out.size() : nl + 1;
        if (line.find("blocks free") != std::string::npos) {
            *free_blocks = (unsigned)atoi(line.c_str());
            continue;
        }
        size_t a = line.find('"');
        // Keeps just lines that begin with a digit and have a quoted name, which drops blank lines
        // and other text.
        if (a == std::string::npos || line.empty() || !isdigit((unsigned char)line[0])) {
            continue;
        }
        if (header) {
            header = false;
            continue;
        }
        size_t b = line.find('"', a + 1);
        std::string name = line.substr(a + 1, b - a - 1);
        std::string rest = line.substr(b + 1);
        size_t t = rest.find_first_not_of(" *");
        list.push_back({(unsigned)atoi(line.c_str()), name, rest.substr(t, 3)});
    }
    return list;
}

} // namespace disktest
