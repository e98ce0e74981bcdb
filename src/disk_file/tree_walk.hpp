// The depth-first walk of a file status listing, over the file system
// directly.  Plain C++.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace hlv::disk_file {

struct WalkEntry {
    std::string path;
    std::int64_t size = -1;      // -1: the path does not exist
    double epoch = -1.0;
};

struct WalkOptions {
    bool recursive = false;
    bool skip_hidden_folders = true;
    std::vector<std::string> ignored_endings;
};

// Files only, in sorted name order at every level; a folder whose name
// begins with "." is not entered while `skip_hidden_folders` holds, and a
// folder met again through a link is not entered twice.  Errors of stat and
// of reading a folder are thrown as OsFailure.
std::vector<WalkEntry> walk_tree(const std::string& path, bool is_top_level, const WalkOptions& options);

}  // namespace hlv::disk_file
