/*
 * Plans a download as two maps keyed by absolute path, one for files and one for folders, and
 * refuses a path that turns up in both. Files and folders can be added in any order, since each
 * addition looks into the other map. The comparison with the disk covers only what has been added
 * so far, so it belongs after the last addition.
 */
#include "transfer_handlers/local_layout.hpp"

#include "common/folder_write.hpp"
#include "common/pyutil.hpp"

namespace hlv::transfer_handlers {

namespace {

std::string absolute(py::handle path) { return text_of(import_attr("os.path", "abspath")(path)); }

[[noreturn]] void clash(const std::string& file_key, const std::string& folder_key, const std::string& path) {
    throw py::value_error("'" + file_key + "' and '" + folder_key + "' would make " + path +
                          " both a file and a folder");
}

}  // namespace

bool is_folder_key(const std::string& key) { return !key.empty() && key.back() == '/'; }

LocalLayout::LocalLayout(py::handle folder) : root_(absolute(folder)) {}

// With the root /out, the path /out/a/b records /out/a/b and /out/a, then stops because /out is no
// longer than the root. Only lengths are compared, so the caller must pass the root itself or a
// path below it. The path is taken by value because the loop shortens it.
void LocalLayout::need_folder(std::string path, const std::string& key) {
    const std::string sep = text_of(import_attr("os", "sep"));
    // Every folder from `path` up to, not including, the target folder.
    while (path.size() > root_.size()) {
        auto file = files_.find(path);
        if (file != files_.end()) clash(file->second, key, path);
        if (!folders_.emplace(path, key).second) return;  // its parents are known already
        const size_t at = path.rfind(sep);
        if (at == std::string::npos) return;
        path.erase(at);
    }
}

void LocalLayout::file(py::handle local, const std::string& key) {
    const std::string path = absolute(local);
    auto folder = folders_.find(path);
    if (folder != folders_.end()) clash(key, folder->second, path);
    // A repeated path keeps its first key, which is the one a later clash names.
    files_.emplace(path, key);
    need_folder(text_of(import_attr("os.path", "dirname")(py::str(path))), key);
}

void LocalLayout::folder(py::handle local, const std::string& key) { need_folder(absolute(local), key); }

void LocalLayout::check_disk() const {
    py::object lexists = import_attr("os.path", "lexists"), isdir = import_attr("os.path", "isdir");
    // lexists also sees a link whose destination is gone, so a broken link counts as something
    // standing in the folder's place.
    for (const auto& [path, key] : folders_)
        if (truthy(lexists(path)) && !truthy(isdir(path)))
            throw py::value_error("'" + key + "' needs a folder at " + path + ", where a file stands");
    for (const auto& [path, key] : files_)
        if (truthy(isdir(path))) throw py::value_error("'" + key + "' would be written over the folder " + path);
    for (const auto& [path, key] : folders_) refuse_links_below(root_, path, key);
}

}  // namespace hlv::transfer_handlers
