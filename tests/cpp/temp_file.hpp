// A file of a test's own under the test temporary folder, removed when the
// test ends.  The name is made unique by mkstemp, so that tests run side by
// side (ctest -j, or another checkout testing on the same machine) never
// write, read or remove one another's file.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

class TempFile {
public:
    explicit TempFile(const std::string& text = "") {
        std::string pattern = ::testing::TempDir() + "hlv_test_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) throw std::runtime_error("cannot make a temporary file from " + pattern);
        close(fd);
        path_ = name.data();
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};
