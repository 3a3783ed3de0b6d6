/* A scratch directory removed again at the end of a test. */
#ifndef VIZO_TESTS_TESTDIR_H
#define VIZO_TESTS_TESTDIR_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

class TestDir {
public:
    TestDir()
    {
        /* mkdtemp() overwrites the X characters in place, so the template has to be a writable
           array. */
        char tmpl[] = "/tmp/vizo-test-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TestDir()
    {
        std::string cmd = "rm -rf '" + path_ + "'";
        int rc = std::system(cmd.c_str());
        (void)rc;
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

    void write(const std::string &name, const std::string &data) const
    {
        /* The temporary stream is closed at the end of the statement, so the data can be read back
           at once. Any folder within name must already exist. */
        std::ofstream(file(name), std::ios::binary) << data;
    }
    std::string read(const std::string &name) const
    {
        /* A file that cannot be opened reads as an empty string. */
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::string path_;
};

/* Runs in the directory for its lifetime. */
class InDir {
public:
    explicit InDir(const std::string &dir)
    {
        char buf[4096];
        old_ = getcwd(buf, sizeof buf) != nullptr ? buf : "/";
        /* Going on after a failed change would let a test create files in the wrong folder. */
        if (chdir(dir.c_str()) != 0) {
            std::abort();
        }
    }
    ~InDir()
    {
        if (chdir(old_.c_str()) != 0) {
            std::abort();
        }
    }

private:
    std::string old_;
};

#endif
