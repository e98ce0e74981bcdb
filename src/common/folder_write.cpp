/*
 * Checks or makes the folders between a base folder and a target one level at a time, shallowest
 * first, so a link is met before anything is made beneath it. The checking and the making entry
 * share one walk, which ends at a missing level or makes it. Failures leave as Python exceptions.
 */
#include "common/folder_write.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv {

namespace {

// Each folder of `path` below `folder`, shallowest first, as lstat sees it;
// `create` makes a missing one, otherwise the walk ends there.
void walk_below(const std::string& folder, const std::string& path, const std::string& remote, bool create) {
    // The added slash gives the last folder a separator too: folder "/d" and path "/d/a/b" give
    // the steps "/d/a" and "/d/a/b", and a path equal to the folder gives none.
    const std::string full = path + "/";
    struct stat st {};
    for (size_t at = full.find('/', folder.size() + 1); at != std::string::npos; at = full.find('/', at + 1)) {
        const std::string step = full.substr(0, at);
        if (::lstat(step.c_str(), &st) != 0) {
            if (errno != ENOENT) raise_os_error(errno, step);
            if (!create) return;
            // EEXIST means something appeared here since the lstat above; the next lstat finds out
            // whether it is a folder, a link or something else.
            if (::mkdir(step.c_str(), 0777) != 0 && errno != EEXIST) raise_os_error(errno, step);
            if (::lstat(step.c_str(), &st) != 0) raise_os_error(errno, step);
        }
        if (S_ISLNK(st.st_mode)) throw py::value_error("Refused to write " + remote + " through the link " + step);
        if (!S_ISDIR(st.st_mode)) raise_os_error(ENOTDIR, step);
    }
}

}  // namespace

bool make_folder(py::handle path) {
    try {
        import_attr("os", "makedirs")(path);
        return true;
    } catch (py::error_already_set& e) {
        // makedirs is called without exist_ok, so this error also comes for a plain file; the
        // isdir check below tells them apart.
        if (!e.matches(PyExc_FileExistsError)) throw;
    }
    if (!import_attr("os.path", "isdir")(path).cast<bool>()) raise_os_error(ENOTDIR, path_text(path));
    return false;
}

void refuse_links_below(const std::string& folder, const std::string& path, const std::string& remote) {
    walk_below(folder, path, remote, false);
}

void make_folders_below(const std::string& folder, const std::string& path, const std::string& remote) {
    struct stat st {};
    // The walk makes single levels only, so the base and its parents must exist before it starts.
    if (::stat(folder.c_str(), &st) != 0) make_folder(py::str(folder));
    walk_below(folder, path, remote, true);
}

}  // namespace hlv
