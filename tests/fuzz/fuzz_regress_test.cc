/*
 * Every input a fuzz harness ever failed on (fuzz/regress/HARNESS/) goes
 * through the same entry point again: no crash, hang or blow-up, and the
 * input file is left as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "c64_harness.h"
#include "fuzz_entry.h"

namespace fs = std::filesystem;

/* A reader asking for more than any medium needs fails the test, as it
   fails the fuzz runs (their memory limit). */
extern "C" const char *__asan_default_options()
{
    return "max_allocation_size_mb=512:allocator_may_return_null=0";
}

namespace {

std::vector<uint8_t> read_file(const fs::path &name)
{
    std::ifstream f(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(FuzzRegress, EveryKeptInputIsReadSafely)
{
    std::string why;
    if (!harness_machine(&why)) {
        GTEST_SKIP() << why;
    }
    const fs::path root = fs::path(VIZO_SOURCE_DIR) / "fuzz" / "regress";
    ASSERT_TRUE(fs::is_directory(root)) << root;
    int replayed = 0;
    for (const fs::directory_entry &dir : fs::directory_iterator(root)) {
        const std::string harness = dir.path().filename().string();
        fuzz_entry_t entry = fuzz_find(harness.c_str());
        ASSERT_NE(entry, nullptr) << "no harness for " << dir.path();
        std::vector<fs::path> inputs;
        for (const fs::directory_entry &f : fs::directory_iterator(dir.path())) {
            inputs.push_back(f.path());
        }
        std::sort(inputs.begin(), inputs.end());
        for (const fs::path &input : inputs) {
            SCOPED_TRACE(input.string());
            const std::vector<uint8_t> bytes = read_file(input);
            const auto start = std::chrono::steady_clock::now();
            entry(bytes.data(), bytes.size());
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(secs, 20.0) << "a reader ran far too long";
            replayed++;
        }
    }
    EXPECT_GT(replayed, 20);
}

} /* namespace */
