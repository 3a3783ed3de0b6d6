/*
 * cart_fixture.h - cartridge tests: the headless machine, the fixtures
 * made by mkcrt.py, CRT images built byte by byte, temporary files.
 */
#ifndef VIZO_TESTS_CART_FIXTURE_H
#define VIZO_TESTS_CART_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "c64/c64io.h"
#include "c64/cart/c64cart.h"
#include "c64_harness.h"
#include "resources.h"
#include "types.h"

#define NEED_MACHINE()                                  \
    do {                                                \
        std::string why_;                               \
        if (!harness_machine(&why_)) {                  \
            GTEST_SKIP() << why_;                       \
        }                                               \
    } while (0)

namespace carttest {

/* The lines as the memory map uses them: 0 8 KB, 1 16 KB, 2 off, 3 Ultimax. */
inline int mode(void)
{
    if (export_lines.game) {
        return export_lines.exrom ? 1 : 3;
    }
    return export_lines.exrom ? 0 : 2;
}

inline std::string fixture(const std::string &name)
{
    return std::string(VIZO_CART_FIXTURES) + "/" + name;
}

#define NEED_FIXTURE(name)                                                  \
    do {                                                                    \
        if (access(carttest::fixture(name).c_str(), R_OK) != 0) {           \
            GTEST_SKIP() << "fixture " << carttest::fixture(name) << " is missing"; \
        }                                                                   \
    } while (0)

inline std::vector<BYTE> read_file(const std::string &path)
{
    std::vector<BYTE> data;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return data;
    }
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        data.push_back((BYTE)c);
    }
    std::fclose(f);
    return data;
}

/* The snapshot as a build of the module's minor version 0 wrote it: the
   module's last dword (a field that minor version 1 appended) left out.
   Empty when the module is not there. */
inline std::vector<BYTE> snapshot_without_last_dword(std::vector<BYTE> snap, const char *module)
{
    const size_t name_len = 16, header = name_len + 6;
    std::vector<BYTE> name(name_len, 0);
    std::memcpy(name.data(), module, std::strlen(module));
    auto at = std::search(snap.begin(), snap.end(), name.begin(), name.end());
    if (at == snap.end() || (size_t)(snap.end() - at) < header) {
        return {};
    }
    size_t off = (size_t)(at - snap.begin());
    DWORD size = snap[off + 18] | snap[off + 19] << 8 | snap[off + 20] << 16 | (DWORD)snap[off + 21] << 24;
    if (size < header + 4 || off + size > snap.size()) {
        return {};
    }
    snap[off + 17] = 0;
    size -= 4;
    for (int i = 0; i < 4; i++) {
        snap[off + 18 + i] = (BYTE)(size >> (8 * i));
    }
    snap.erase(snap.begin() + (long)(off + size), snap.begin() + (long)(off + size + 4));
    return snap;
}

/* A file in a private temporary directory, removed with it. */
class temp_files {
public:
    temp_files()
    {
        char templ[] = "/tmp/carttestXXXXXX";
        dir_ = mkdtemp(templ);
    }
    ~temp_files()
    {
        for (const std::string &f : files_) {
            std::remove(f.c_str());
        }
        rmdir(dir_.c_str());
    }
    const std::string &dir() const { return dir_; }
    std::string write(const std::string &name, const std::vector<BYTE> &data)
    {
        std::string path = dir_ + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f != nullptr) {
            if (!data.empty()) {
                std::fwrite(data.data(), 1, data.size(), f);
            }
            std::fclose(f);
        }
        files_.push_back(path);
        return path;
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

/* CRT images byte by byte (big-endian numbers). */
struct crt_image {
    std::vector<BYTE> bytes;

    explicit crt_image(int hwtype, const char *signature = "C64 CARTRIDGE   ")
    {
        for (int i = 0; i < 16; i++) {
            bytes.push_back((BYTE)signature[i]);
        }
        put32(0x40);
        put16(0x0100);
        put16((unsigned int)hwtype);
        bytes.resize(64, 0);
    }
    void put16(unsigned int v)
    {
        bytes.push_back((BYTE)(v >> 8));
        bytes.push_back((BYTE)v);
    }
    void put32(unsigned int v)
    {
        put16(v >> 16);
        put16(v & 0xffff);
    }
    /* A packet; data_len below size makes a truncated one.  fill(i) gives
       data byte i. */
    crt_image &chip(unsigned int bank, unsigned int load, unsigned int size, BYTE fill = 0,
                    long data_len = -1, const char *sig = "CHIP")
    {
        for (int i = 0; i < 4; i++) {
            bytes.push_back((BYTE)sig[i]);
        }
        put32(size + 16);
        put16(0);
        put16(bank);
        put16(load);
        put16(size);
        size_t n = data_len < 0 ? size : (size_t)data_len;
        bytes.insert(bytes.end(), n, fill);
        return *this;
    }
    crt_image &raw(size_t n)
    {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
};

/* Attaching without the machine's reset, so a test sees the set-up
   mapping; the cartridge goes and the reset comes back at the end. */
struct no_reset {
    no_reset() { resources_set_int("CartridgeReset", 0); }
    ~no_reset()
    {
        cartridge_detach_image();
        resources_set_int("CartridgeReset", 1);
    }
    no_reset(const no_reset &) = delete;
    no_reset &operator=(const no_reset &) = delete;
};

} // namespace carttest

#endif
