/*
 * Checks the string formatter and the allocation wrappers. Formatter results are compared with
 * those of the C library for the same format and arguments, and with fixed texts for the
 * formatter's own rules. The allocation tests cover zero filling, copying and the exit on a null
 * string or exhausted memory; the exits happen in child processes, so that the test run itself
 * goes on.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib.h"

namespace {

/* The formats below are test data, some outside printf's rules on purpose:
   they go through plain function pointers, which carry no format check. */
char *(*const msprintf_unchecked)(const char *, ...) = lib_msprintf;
int (*const snprintf_unchecked)(char *, size_t, const char *, ...) = std::snprintf;

// Formats the same arguments twice and compares the texts, so no expected value has to be written
// out. The C library's text is cut at 511 characters, so a result must not be longer than that: %f
// of 1e300 alone takes 308.
template <class... Args>
void expect_like_libc(const char *fmt, Args... args)
{
    char expected[512];
    snprintf_unchecked(expected, sizeof expected, fmt, args...);
    char *got = msprintf_unchecked(fmt, args...);
    EXPECT_STREQ(got, expected) << "format \"" << fmt << "\"";
    lib_free(got);
}

} // namespace

TEST(Formatter, AgreesWithTheCLibrary)
{
    expect_like_libc("plain text");
    expect_like_libc("%d|%i|%u", -42, 17, 4000000000u);
    expect_like_libc("%-6x|%6X|%#x|%#o|%o", 255, 255, 255, 8, 8);
    // A precision switches off the 0 flag, so %08.3d of -5 is -005 padded with four blanks, not
    // with zeros.
    expect_like_libc("%08.3d|%-8.3d|%+d|% d|%05d", -5, 7, 3, 3, -3);
    // A negative width taken from an argument means left alignment in the positive width, so -6
    // puts 12 at the left of six columns.
    expect_like_libc("%*d|%-*d|%.*d", 6, 12, -6, 12, 4, 9);
    // The length modifiers narrow the value first: 70000 becomes 4464 as a short and 300 becomes
    // 44 as a signed char.
    expect_like_libc("%hd|%hu|%hhd", 70000, 70000, 300);
    expect_like_libc("%ld|%lu|%lld|%llx", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX);
    expect_like_libc("%zu|%jd|%td", (size_t)123456789, (intmax_t)-9, (ptrdiff_t)-77);
    expect_like_libc("%5.2f|%-10.3e|%g|%G|%a", 3.14159, -12345.678, 0.0001234, 1e20, 1.5);
    expect_like_libc("%f|%.0f|%#.0f|%+.1f|%010.4f", 1e300, 2.5, 2.0, -0.05, -3.25);
    expect_like_libc("%Lf|%Le", 1.25L, -7.0L);
    expect_like_libc("%c|%-3c|%3c", 'a', 'b', 'c');
    expect_like_libc("%s|%10s|%-10s|%.2s|%*.*s", "abc", "right", "left", "cut", 5, 1, "xy");
    expect_like_libc("%d %s %f %c %x", 1, "two", 3.0, '4', 5);
    expect_like_libc("100%% sure");
    expect_like_libc("%p", (void *)0x1234);
}

TEST(Formatter, OwnRulesWhereTheCLibraryHasNone)
{
    struct Row {
        std::string got;
        const char *expected;
    };
    // Reading the pointer through volatile keeps the compiler from treating it as a known null in
    // the calls below.
    const char *volatile null_text = nullptr;
    auto fmt = [](const char *f, auto... a) {
        char *s = msprintf_unchecked(f, a...);
        std::string r = s;
        lib_free(s);
        return r;
    };
    // The text <NULL> is six characters long, so a width of 8 puts two blanks in front of it.
    const Row rows[] = {
        { fmt("[%s]", (const char *)null_text), "[<NULL>]" },
        { fmt("[%8s]", (const char *)null_text), "[  <NULL>]" },
        { fmt("a%yb%d", 5), "a%yb5" },  /* unknown conversion takes no argument */
        { fmt("end%"), "end%" },
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.got, r.expected);
    }
}

TEST(Formatter, LongResultsGrowTheBuffer)
{
    // Two copies and three marks make a result of 20003 characters.
    std::string big(10000, 'x');
    char *s = lib_msprintf("<%s|%s>", big.c_str(), big.c_str());
    EXPECT_EQ(std::string(s), "<" + big + "|" + big + ">");
    lib_free(s);
}

TEST(Allocation, ZeroFilledAndCopies)
{
    auto *p = static_cast<unsigned char *>(lib_malloc(64));
    // Only the fresh block is checked for zeros; nothing is asked of the 64 bytes that
    // lib_realloc() adds.
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(p[i], 0);
    }
    p = static_cast<unsigned char *>(lib_realloc(p, 128));
    lib_free(p);
    lib_free(nullptr);
    char *s = lib_stralloc("copy");
    EXPECT_STREQ(s, "copy");
    lib_free(s);
}

TEST(Allocation, NullStringEndsTheProcess)
{
    EXPECT_EXIT(lib_stralloc(nullptr), testing::ExitedWithCode(255), "");
}

/* Memory running out ends the process with a word on standard error. The
   check runs in a fresh copy of the test program, told (for the address
   sanitizer) to hand back null for an impossible size. */
TEST(Allocation, RunningOutOfMemorySaysSo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *old = std::getenv("ASAN_OPTIONS");
    // Copied at once, because the setenv() below may invalidate the pointer that getenv()
    // returned.
    std::string saved = old != nullptr ? old : "";
    // Has to be set before the checks, since the child inherits it at its start. Entries are
    // joined with a colon, so a saved a=1 becomes a=1:allocator_may_return_null=1.
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
    const size_t impossible = SIZE_MAX / 2;
    EXPECT_EXIT(lib_malloc(impossible), testing::ExitedWithCode(255), "Out of memory: [0-9]+ bytes");
    EXPECT_EXIT(lib_realloc(nullptr, impossible), testing::ExitedWithCode(255), "Out of memory");
    EXPECT_EXIT(lib_calloc(1, impossible), testing::ExitedWithCode(255), "Out of memory");
    // A variable that was absent is removed again rather than left behind empty.
    if (old != nullptr) {
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}
