/*
 * snapfile.h - a temporary snapshot file for the chip core tests.
 */
#ifndef VIZO_TESTS_CORE_SNAPFILE_H
#define VIZO_TESTS_CORE_SNAPFILE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "snapshot.h"

struct SnapFile {
    std::string path;

    explicit SnapFile(const char *name) : path(testing::TempDir() + "vizo_core_" + name + ".vsf") {}
    ~SnapFile() { std::remove(path.c_str()); }

    snapshot_t *create() const { return snapshot_create(path.c_str(), 1, 0, "C64"); }
    snapshot_t *open() const
    {
        BYTE major = 0;
        BYTE minor = 0;
        return snapshot_open(path.c_str(), &major, &minor, "C64");
    }
    /* A module holding just the given bytes, under the given name and version. */
    void write_raw_module(const char *name, BYTE major, BYTE minor, const std::vector<BYTE> &bytes) const
    {
        snapshot_t *s = create();
        ASSERT_NE(s, nullptr);
        snapshot_module_t *m = snapshot_module_create(s, name, major, minor);
        ASSERT_NE(m, nullptr);
        for (BYTE b : bytes) {
            snapshot_module_write_byte(m, b);
        }
        snapshot_module_close(m);
        snapshot_close(s);
    }
};

#endif
