#include "common/folder_entries.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_file.hpp"

namespace {

// A folder of a test's own holding the files `names`, removed with them.
class TempFolder {
public:
    explicit TempFolder(const std::vector<std::string>& names) : names_(names) {
        std::string pattern = ::testing::TempDir() + "hlv_folder_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder from " + pattern);
        path_ = pattern;
        for (const auto& name : names_) std::ofstream(hlv::join_path(path_, name)) << name;
    }
    ~TempFolder() {
        for (const auto& name : names_) std::remove(hlv::join_path(path_, name).c_str());
        ::rmdir(path_.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::vector<std::string> names_;
    std::string path_;
};

}  // namespace

// Work between two reads that leaves errno set, as an allocation that could
// not grow the heap in place leaves ENOMEM, is no failure of the listing.
TEST(FolderEntries, ListsEveryNameWhateverTheWorkBetweenReadsLeavesInErrno) {
    std::vector<std::string> names;
    for (int k = 0; k < 500; ++k) names.push_back("f" + std::to_string(k) + ".csv");
    TempFolder folder(names);
    std::vector<std::string> seen;
    const int error = hlv::for_each_entry(folder.path(), [&](std::string name) {
        seen.push_back(std::move(name));
        errno = ENOMEM;
    });
    EXPECT_EQ(error, 0);
    std::sort(seen.begin(), seen.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(seen, names);
}

TEST(FolderEntries, AFolderThatCannotBeOpenedGivesItsErrno) {
    TempFile file("x");
    int calls = 0;
    EXPECT_EQ(hlv::for_each_entry(file.path(), [&](std::string) { ++calls; }), ENOTDIR);
    EXPECT_EQ(hlv::for_each_entry(file.path() + ".none", [&](std::string) { ++calls; }), ENOENT);
    EXPECT_EQ(calls, 0);
}
