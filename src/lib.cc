/*
 * lib.cc - allocation and the formatter.
 */
#include "lib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cwchar>
#include <string>

namespace {

/* Says why the program ends; nothing here may allocate. */
[[noreturn]] void out_of_memory(size_t size)
{
    std::fprintf(stderr, "Out of memory: %zu bytes could not be allocated.\n", size);
    std::exit(-1);
}

} // namespace

// Returns zeroed memory or ends the program, so callers need no null check for a nonzero size. For
// size 0 the result may be null, depending on the C library.
void *lib_malloc(size_t size)
{
    void *p = std::malloc(size);
    if (p == nullptr) {
        if (size == 0) {
            return nullptr;
        }
        out_of_memory(size);
    }
    std::memset(p, 0, size);
    return p;
}

void *lib_calloc(size_t nmemb, size_t size)
{
    void *p = std::calloc(nmemb, size);
    if (p == nullptr && nmemb * size != 0) {
        out_of_memory(nmemb * size);
    }
    return p;
}

// Bytes added by growing are not zeroed, unlike memory from lib_malloc; the caller must set what
// it adds. The old pointer must not be used afterwards.
void *lib_realloc(void *ptr, size_t size)
{
    void *p = std::realloc(ptr, size);
    if (p == nullptr) {
        out_of_memory(size);
    }
    return p;
}

// Takes a const pointer so that owned const strings can be released without a cast at the call.
// Null is allowed, as with free.
void lib_free(const void *ptr)
{
    std::free(const_cast<void *>(ptr));
}

// Returns a copy that the caller releases with lib_free. A null string ends the program.
char *lib_stralloc(const char *str)
{
    if (str == nullptr) {
        std::exit(-1);
    }
    size_t len = std::strlen(str);
    char *p = static_cast<char *>(lib_malloc(len + 1));
    std::memcpy(p, str, len + 1);
    return p;
}

namespace {

/* Appends one conversion, formatted by the C library from a rebuilt
   conversion text whose "*" have been replaced by the taken numbers. */
template <class T>
void put(std::string &out, const std::string &spec, T value)
{
    // Most results fit this stack buffer, so no heap buffer is needed for them. snprintf returns
    // the full length even when it cuts the text: 127 characters still fit beside the terminator,
    // while 128 lead to a second pass with a 129-byte buffer.
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) {
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        // The length is passed explicitly, so a zero byte produced by %c is appended instead of
        // ending the text.
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
}

bool is_flag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}

} // namespace

// Formats into a new string that the caller releases with lib_free. Each conversion is rebuilt as
// its own small format and handed to put with an argument fetched in the matching type, since
// fetching a wrong type would spoil the arguments after it.
char *lib_mvsprintf(const char *fmt, va_list args)
{
    std::string out;
    va_list ap;
    // Works on a copy, leaving the caller's list where it was; the copy needs its own va_end
    // below.
    va_copy(ap, args);

    const char *p = fmt;
    while (*p != '\0') {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        // Remembers where the conversion starts so that an unfinished or unknown one can be copied
        // to the output as written.
        const char *start = p++;
        if (*p == '\0') {
            out.push_back('%');
            break;
        }
        std::string spec = "%";
        while (is_flag(*p)) {
            spec.push_back(*p++);
        }
        if (*p == '*') {
            // Arguments are taken in the order C prescribes: width, precision, value. For "%*d"
            // with -5 and 42 the rebuilt text is "%-5d", giving 42 followed by three spaces.
            int w = va_arg(ap, int);
            spec += std::to_string(w); /* a negative width reads as "-" */
            p++;
        } else {
            while (*p >= '0' && *p <= '9') {
                spec.push_back(*p++);
            }
        }
        if (*p == '.') {
            spec.push_back(*p++);
            if (*p == '*') {
                int prec = va_arg(ap, int);
                spec += std::to_string(prec < 0 ? 0 : prec);
                p++;
            } else {
                while (*p >= '0' && *p <= '9') {
                    spec.push_back(*p++);
                }
            }
        }
        std::string len;
        while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'q' || *p == 'j' || *p == 'z' || *p == 't') {
            len.push_back(*p++);
        }
        char conv = *p;
        // The format ended inside a conversion, so its text is output unchanged and no value is
        // fetched.
        if (conv == '\0') {
            out.append(start, static_cast<size_t>(p - start));
            break;
        }
        p++;
        spec += len;
        spec.push_back(conv);
        switch (conv) {
            case '%':
                // Flags and width are dropped, so "%5%" gives a single percent sign.
                out.push_back('%');
                break;
            case 'd':
            case 'i':
                if (len == "hh") {
                    // Small integers arrive promoted to int and must be fetched as int, then
                    // narrowed. With %hhd the value 300 prints as 44.
                    put(out, spec, static_cast<signed char>(va_arg(ap, int)));
                } else if (len == "h") {
                    put(out, spec, static_cast<short>(va_arg(ap, int)));
                } else if (len == "l") {
                    put(out, spec, va_arg(ap, long));
                } else if (len == "ll" || len == "q" || len == "L") {
                    // Rewrites the length letters to the standard "ll", since q and L are not
                    // portable for integers. In "%qd" the replacement starts at index 3 - 1 - 1 =
                    // 1 and gives "%lld".
                    spec.replace(spec.size() - 1 - len.size(), len.size(), "ll");
                    put(out, spec, va_arg(ap, long long));
                } else if (len == "j") {
                    put(out, spec, va_arg(ap, intmax_t));
                } else if (len == "z") {
                    put(out, spec, va_arg(ap, ptrdiff_t));
                } else if (len == "t") {
                    put(out, spec, va_arg(ap, ptrdiff_t));
                } else {
                    put(out, spec, va_arg(ap, int));
                }
                break;
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                if (len == "hh") {
                    put(out, spec, static_cast<unsigned char>(va_arg(ap, unsigned int)));
                } else if (len == "h") {
                    put(out, spec, static_cast<unsigned short>(va_arg(ap, unsigned int)));
                } else if (len == "l") {
                    put(out, spec, va_arg(ap, unsigned long));
                } else if (len == "ll" || len == "q" || len == "L") {
                    spec.replace(spec.size() - 1 - len.size(), len.size(), "ll");
                    put(out, spec, va_arg(ap, unsigned long long));
                } else if (len == "j") {
                    put(out, spec, va_arg(ap, uintmax_t));
                } else if (len == "z") {
                    put(out, spec, va_arg(ap, size_t));
                } else if (len == "t") {
                    put(out, spec, va_arg(ap, ptrdiff_t));
                } else {
                    put(out, spec, va_arg(ap, unsigned int));
                }
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (len == "L") {
                    put(out, spec, va_arg(ap, long double));
                } else {
                    if (!len.empty()) {
                        // Without L the argument is a double, so other length letters are removed:
                        // "%lf" becomes "%f".
                        spec.erase(spec.size() - 1 - len.size(), len.size());
                    }
                    put(out, spec, va_arg(ap, double));
                }
                break;
            case 'c':
                if (len == "l") {
                    put(out, spec, static_cast<wint_t>(va_arg(ap, wint_t)));
                } else {
                    put(out, spec, va_arg(ap, int));
                }
                break;
            case 's':
                if (len == "l") {
                    const wchar_t *ws = va_arg(ap, const wchar_t *);
                    if (ws == nullptr) {
                        spec.erase(spec.size() - 2, 1);
                        put(out, spec, "<NULL>");
                    } else {
                        put(out, spec, ws);
                    }
                } else {
                    const char *s = va_arg(ap, const char *);
                    // Null prints as "<NULL>", with width and precision still applied; "%.3s"
                    // gives "<NU".
                    put(out, spec, s == nullptr ? "<NULL>" : s);
                }
                break;
            case 'p':
                put(out, spec, va_arg(ap, void *));
                break;
            case 'n':
                /* Writing through an argument is refused; the pointer is consumed. */
                (void)va_arg(ap, void *);
                break;
            default:
                /* Unknown conversion: copied with its "%", no argument taken. */
                out.append(start, static_cast<size_t>(p - start));
                break;
        }
    }
    va_end(ap);

    char *result = static_cast<char *>(lib_malloc(out.size() + 1));
    // The extra byte copies the terminator that std::string keeps behind its data.
    std::memcpy(result, out.data(), out.size() + 1);
    return result;
}

// Wraps lib_mvsprintf for a direct argument list; the result belongs to the caller in the same
// way.
char *lib_msprintf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char *s = lib_mvsprintf(fmt, args);
    va_end(args);
    return s;
}

void lib_debug_check(void)
{
}
