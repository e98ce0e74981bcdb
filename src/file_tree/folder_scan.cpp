/*
 * Lists one folder in a single pass and asks about each name twice, with access and with stat, so
 * that a failure on one entry stays in that entry and does not end the scan.
 */
#include "file_tree/folder_scan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/folder_entries.hpp"

namespace hlv::file_tree {

FolderScan scan_folder(const std::string& path) {
    FolderScan scan;
    scan.error = for_each_entry(path, [&](std::string name) {
        ScanEntry e{std::move(name)};
        const std::string full = join_path(path, e.name);
        e.readable = ::access(full.c_str(), R_OK) == 0;
        struct stat st {};
        if (::stat(full.c_str(), &st) == 0) e.is_folder = S_ISDIR(st.st_mode);
        else e.stat_errno = errno;
        scan.entries.push_back(std::move(e));
    });
    return scan;
}

}  // namespace hlv::file_tree
