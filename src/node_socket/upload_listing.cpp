/*
 * Narrows a file status listing to the records that an upload may read. The source folders are
 * resolved to their real paths once, then each record is matched by text to the first folder it
 * lies below and classified against that folder's real path. A record below no folder is only
 * tested for being a special file. What is skipped is reported and dropped, and the rest keep
 * their order.
 */
#include "node_socket/upload_listing.hpp"

#include <string>
#include <vector>

#include "common/folder_walk.hpp"
#include "common/pyutil.hpp"
#include "node_socket/support.hpp"

namespace hlv::node_socket {

namespace {

py::object path_fn(const char* name) { return import_attr("os.path", name); }

struct SourceFolder {
    std::string below;  // the folder's text with one separator after it
    py::object folder, real;
};

std::vector<SourceFolder> source_folders(py::handle sources) {
    const std::string sep = text_of(import_attr("os", "sep"));
    std::vector<SourceFolder> folders;
    for (py::handle source : sources) {
        if (!py::bool_(path_fn("isdir")(source))) continue;
        std::string below = text_of(source);
        // The separator at the end keeps a sibling from matching: `/a/bc/x` begins with `/a/b` but
        // not with `/a/b/`. The empty test has to come first, because the subtraction would wrap
        // around for an empty text.
        if (below.empty() || below.compare(below.size() - sep.size(), sep.size(), sep) != 0) below += sep;
        folders.push_back({below, py::reinterpret_borrow<py::object>(source), real_folder(source)});
    }
    return folders;
}

const SourceFolder* folder_of(const std::vector<SourceFolder>& folders, const std::string& path) {
    for (const SourceFolder& f : folders)
        if (path.compare(0, f.below.size(), f.below) == 0) return &f;
    return nullptr;
}

}  // namespace

py::list readable_uploads(py::handle statuses, py::handle sources, py::handle logger) {
    FolderWalkOptions options;
    options.noun = "upload";
    options.logger = py::reinterpret_borrow<py::object>(logger);
    const std::vector<SourceFolder> folders = source_folders(sources);
    py::list kept;
    for (py::handle status : statuses) {
        py::object path = status.attr("file_path");
        const SourceFolder* folder = folder_of(folders, text_of(path));
        if (folder) {
            const EntryKind kind = classify_entry(path, folder->real);
            if (is_skipped(kind, options)) {
                // The report names the entry relative to the source as the caller gave it, not to
                // the resolved folder used for the check.
                report_skip(options, kind, path_fn("relpath")(path, folder->folder));
                continue;
            }
        } else if (entry_kind(path) == EntryKind::special) {
            // A source named itself: a link is the caller's choice, a missing one is reported later.
            report_skip(options, EntryKind::special, path);
            continue;
        }
        kept.append(status);
    }
    return kept;
}

void bind_upload_listing(py::module_& m) {
    m.attr("_readable_uploads") = make_function(
        Fn("_readable_uploads").arg("statuses").arg("sources").arg("logger").module(module_name),
        [](Args& a) -> py::object { return readable_uploads(a[0], a[1], a[2]); });
}

}  // namespace hlv::node_socket
