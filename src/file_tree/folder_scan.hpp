// One folder of the local file tree, read straight from the file system.
// Plain C++: callers run it with the GIL released.
#pragma once
#include <string>
#include <vector>

namespace hlv::file_tree {

struct ScanEntry {
    std::string name;        // as the system stores it (bytes)
    bool readable = false;   // access(R_OK) on the entry
    bool is_folder = false;  // stat, links followed
    int stat_errno = 0;      // why stat failed, 0 when it did not
};

struct FolderScan {
    int error = 0;  // errno of opening or reading the folder, 0 on success
    std::vector<ScanEntry> entries;  // in the order the system lists them
};

FolderScan scan_folder(const std::string& path);

}  // namespace hlv::file_tree
