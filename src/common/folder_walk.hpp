// Reading a user's folder without leaving it and without blocking on it.
//
// A folder a user hands us may hold a link to a private key outside it, a
// FIFO that blocks `open()` for ever, a socket or a device.  Every road that
// reads the files of a user's folder asks here which entries to read, so a
// new road cannot forget one of these:
//
//   - a link is followed only when its real target (chains of links, and
//     folders the path passes through, all resolved) stays inside the real
//     path of the folder; a link that leads out is skipped;
//   - a special file (FIFO, socket, device), met directly or through a link,
//     is skipped; it is only ever looked at with lstat/stat, never opened;
//   - a broken link (target missing, or a loop of links) is skipped, unless
//     the road asks to keep it, so that reading it fails as before.
// Each skip is logged at warning on the road's logger, one fixed word per
// kind: "Skipping link outside <noun> folder: <relative path>",
// "skipping non-regular file: <relative path>",
// "skipping broken link: <relative path>".
//
// Paths stay Python objects, exactly as the caller passed them: a folder
// given as bytes gives bytes paths, a relative folder relative paths.
//
// A whole tree, walked as `os.walk(folder)` walks it (top-down, folders in
// listing order, links to folders not entered, a folder that cannot be listed
// passed over):
//
//   hlv::FolderWalkOptions options;
//   options.noun = "app";                  // the word of the link skip
//   options.skip_hidden = true;            // names beginning with "." stay home
//   options.enter_hidden_folders = true;   // ... files only: hidden folders are walked
//   options.logger = self.attr("logger");  // none: skips are not logged
//   hlv::FolderWalk walk = hlv::walk_folder(app_dir, options);
//   for (const hlv::FolderEntry& file : walk.files) read(file.path);   // file.relative: to the folder
//   walk.skipped: the entries left out, each with its kind
//
// Given names rather than a tree (a model folder's fixed files, the matches
// of a glob in one folder), one path at a time:
//
//   py::object root = hlv::real_folder(model_dir);
//   hlv::EntryKind kind = hlv::classify_entry(path, root);
//   if (hlv::is_skipped(kind, options)) hlv::report_skip(options, kind, relative);
#pragma once
#include <string>
#include <vector>

#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

enum class EntryKind {
    regular,      // a regular file, directly or through links inside the folder
    folder,       // a folder, directly or through links inside the folder
    link_outside, // a link whose real target lies outside the folder
    special,      // a FIFO, socket or device, directly or through links
    broken,       // a link to nothing, or a loop of links
};

struct FolderWalkOptions {
    std::string noun = "the";  // "Skipping link outside app folder: ..."
    bool skip_hidden = false;  // files and folders whose names begin with "."
    bool enter_hidden_folders = false;  // with skip_hidden: only hidden files stay home
    bool keep_broken = false;  // broken links listed with the files, so reading them fails
    py::object logger = py::none();
};

struct FolderEntry {
    py::object path;      // the walked folder's path joined with the name
    py::object relative;  // `path` relative to the folder given to the walk
    EntryKind kind;
};

struct FolderWalk {
    std::vector<FolderEntry> files;    // regular files (and broken links when kept), in walk order
    std::vector<FolderEntry> skipped;  // links leading out, special files, broken links
};

// The real path of `folder` (links resolved), the root that
// `classify_entry` measures against.
py::object real_folder(py::handle folder);

// What `path` is, measured against `real_root` (of the same type, text or
// bytes): a path that leads out, through a link of its own name or through
// a linked folder above it, is `link_outside`.
EntryKind classify_entry(py::handle path, py::handle real_root);

// What `path` is with its links followed and no folder to stay in: a FIFO
// named by the caller is `special`, a missing target `broken`.
EntryKind entry_kind(py::handle path);

// Whether an entry of this kind is left out of what a road reads: link
// outside, special file, and a broken link unless `keep_broken`.  A folder is
// not a file to read: roads that pick names decide for themselves.
bool is_skipped(EntryKind kind, const FolderWalkOptions& options);

// Logs one skip at warning on `options.logger` (nothing when it is none).
void report_skip(const FolderWalkOptions& options, EntryKind kind, py::handle relative);

// Every file of the tree under `folder`, each skip reported as it is met.
FolderWalk walk_folder(py::handle folder, const FolderWalkOptions& options);

}  // namespace hlv
