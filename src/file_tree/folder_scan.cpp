#include "file_tree/folder_scan.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace hlv::file_tree {

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

FolderScan scan_folder(const std::string& path) {
    FolderScan scan;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) {
        scan.error = errno;
        return scan;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        ScanEntry e{std::move(name)};
        std::string full = join_path(path, e.name);
        e.readable = ::access(full.c_str(), R_OK) == 0;
        struct stat st {};
        if (::stat(full.c_str(), &st) == 0) e.is_folder = S_ISDIR(st.st_mode);
        else e.stat_errno = errno;
        scan.entries.push_back(std::move(e));
        errno = 0;
    }
    if (errno != 0) scan.error = errno;
    return scan;
}

}  // namespace hlv::file_tree
