/*
 * testfiles.cc - the folders of ROM images and media, as configured.
 */
#include "testfiles.h"

#include <unistd.h>

namespace {

std::string missing(const std::string &dir, std::initializer_list<std::string> names, const char *what,
                    const char *var)
{
    for (const std::string &name : names) {
        // R_OK asks for read permission, so a file that exists but cannot be read counts as
        // missing too.
        if (access((dir + "/" + name).c_str(), R_OK) != 0) {
            return std::string(what) + " " + name + " missing in " + var + "=" + dir;
        }
    }
    // An empty list of names also ends here, with nothing missing.
    return "";
}

}  // namespace

const std::string &test_roms_dir()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The path is fixed by the build and does not follow the environment at run time.
    static const std::string dir = VIZO_ROMS_DIR;
    return dir;
}

const std::string &test_media_dir()
{
    static const std::string dir = VIZO_MEDIA_DIR;
    return dir;
}

std::string test_rom(const std::string &name)
{
    return test_roms_dir() + "/" + name;
}

std::string test_media(const std::string &name)
{
    return test_media_dir() + "/" + name;
}

std::string test_missing_roms(std::initializer_list<std::string> names)
{
    return missing(test_roms_dir(), names, "ROM", "VIZO_ROMS");
}

std::string test_missing_media(std::initializer_list<std::string> names)
{
    return missing(test_media_dir(), names, "media", "VIZO_MEDIA");
}
