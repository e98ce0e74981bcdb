/*
 * Lists a folder through opendir and readdir, reporting failure as an errno value, and joins
 * folder and entry names.
 */
#include "common/folder_entries.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace hlv {

int for_each_entry(const std::string& folder, const std::function<void(std::string name)>& each) {
    // Closes the folder on every way out, a throw from the callback included; the returned errno
    // is read before closedir runs.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return errno;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) return errno;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) each(entry->d_name);
    }
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace hlv
