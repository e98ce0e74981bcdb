/*
 * Sorts the entries of a folder into files to read and entries to leave out. walk_folder resolves
 * the root once, lets os.walk list the tree and gives file names to classify_name; is_skipped then
 * decides by kind and options, and report_skip logs what is dropped. classify_entry serves callers
 * with paths of their own and adds a check of the parent folder.
 */
#include "common/folder_walk.hpp"

#include <sys/stat.h>

#include "common/path_arg.hpp"
#include "common/pyutil.hpp"

namespace hlv {

namespace {

EntryKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::regular;
    if (S_ISDIR(mode)) return EntryKind::folder;
    return EntryKind::special;
}

// Both paths must be resolved already. With root /data/app, /data/app/x is inside but /data/apple
// is not: the prefix matches, yet the next character is no slash. A root of / ends in the slash
// itself, so the next character is not looked at.
bool inside(const std::string& real, const std::string& root) {
    if (real.compare(0, root.size(), root) != 0) return false;
    return real.size() == root.size() || root.back() == '/' || real[root.size()] == '/';
}

bool hidden(py::handle name) {
    return import_attr("os", "fsdecode")(name).attr("startswith")(".").cast<bool>();
}

}  // namespace

py::object real_folder(py::handle folder) { return import_attr("os.path", "realpath")(folder); }

EntryKind entry_kind(py::handle path) {
    struct stat st;
    // stat follows links without opening anything; whatever makes it fail, a loop or a denied
    // folder too, counts as broken.
    if (::stat(fs_bytes(path).c_str(), &st) != 0) return EntryKind::broken;
    return kind_of(st.st_mode);
}

namespace {

// The kind of an entry whose folders lie inside the root: only a link of its
// own can lead out.  The walk never passes through a linked folder, so this
// is all it needs.
EntryKind classify_name(py::handle path, const std::string& real_root) {
    struct stat st;
    if (::lstat(fs_bytes(path).c_str(), &st) != 0) return EntryKind::broken;
    if (!S_ISLNK(st.st_mode)) return kind_of(st.st_mode);
    // Asked before entry_kind, so a dangling link whose target path lies outside is link_outside,
    // not broken.
    if (!inside(fs_bytes(real_folder(path)), real_root)) return EntryKind::link_outside;
    return entry_kind(path);
}

}  // namespace

// A road that picks names may reach them through linked folders on the way.
EntryKind classify_entry(py::handle path, py::handle real_root) {
    const std::string root = fs_bytes(real_root);
    if (!inside(fs_bytes(real_folder(import_attr("os.path", "dirname")(path))), root)) return EntryKind::link_outside;
    return classify_name(path, root);
}

bool is_skipped(EntryKind kind, const FolderWalkOptions& options) {
    return kind == EntryKind::link_outside || kind == EntryKind::special ||
           (kind == EntryKind::broken && !options.keep_broken);
}

void report_skip(const FolderWalkOptions& options, EntryKind kind, py::handle relative) {
    if (options.logger.is_none()) return;
    py::str shown(import_attr("os", "fsdecode")(relative));
    py::str word = kind == EntryKind::link_outside ? py::str("Skipping link outside " + options.noun + " folder: ")
                   : kind == EntryKind::special    ? py::str("skipping non-regular file: ")
                                                   : py::str("skipping broken link: ");
    options.logger.attr("warning")(word + shown);
}

FolderWalk walk_folder(py::handle folder, const FolderWalkOptions& options) {
    FolderWalk walk;
    const std::string root = fs_bytes(real_folder(folder));
    py::object join = import_attr("os.path", "join"), relpath = import_attr("os.path", "relpath");
    for (py::handle item : import_attr("os", "walk")(folder)) {
        py::tuple step = py::reinterpret_borrow<py::tuple>(item);
        if (options.skip_hidden && !options.enter_hidden_folders) {
            py::list dirs = step[1], kept;
            for (py::handle d : dirs)
                if (!hidden(d)) kept.append(d);
            // os.walk goes down into this same list after the step, so it has to be changed in
            // place; a new list would leave the hidden folders in the walk.
            dirs.attr("clear")();
            dirs.attr("extend")(kept);
        }
        for (py::handle name : step[2]) {
            // Hidden names are passed over silently, neither logged nor put into skipped.
            if (options.skip_hidden && hidden(name)) continue;
            py::object path = join(step[0], name);
            FolderEntry entry{path, relpath(path, folder), classify_name(path, root)};
            // A folder made there after the listing is the next walk's business.
            if (entry.kind == EntryKind::folder) continue;
            if (!is_skipped(entry.kind, options)) {
                walk.files.push_back(std::move(entry));
                continue;
            }
            report_skip(options, entry.kind, entry.relative);
            walk.skipped.push_back(std::move(entry));
        }
    }
    return walk;
}

}  // namespace hlv
