// The files and folders that a download from object storage lays out below
// its target folder.  A store holds keys, not a tree: the key `a` may stand
// beside `a/b`, and a console's folder marker `a/` is an empty object.  Both
// are decided here, before the first object is fetched.
#pragma once
#include <string>
#include <unordered_map>

#include "transfer_handlers/support.hpp"

namespace hlv::transfer_handlers {

class LocalLayout {
public:
    // `folder` is the transfer's target folder; local paths below it are
    // compared in their normalised absolute form.
    explicit LocalLayout(py::handle folder);

    // `local` is to be written as a file for `key`.
    void file(py::handle local, const std::string& key);

    // `local` (the target folder itself or a folder below it) is to exist for `key`.
    void folder(py::handle local, const std::string& key);

    // Against the disk as it is now: a file that stands where a folder is
    // needed, a folder where a file is to be written, or a link on the way
    // to either, is refused.
    void check_disk() const;

private:
    void need_folder(std::string path, const std::string& key);

    std::string root_;
    std::unordered_map<std::string, std::string> files_;    // path -> key
    std::unordered_map<std::string, std::string> folders_;  // path -> first key that needs it
};

// A key that names a folder rather than an object to write.
bool is_folder_key(const std::string& key);

}  // namespace hlv::transfer_handlers
