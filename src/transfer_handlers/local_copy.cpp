// The copy on this machine: files whose target differs are copied with
// their permission bits, and take the source's modification time.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include <unordered_set>

#include "transfer_handlers/classes.hpp"
#include "transfer_handlers/file_copy.hpp"
#include "transfer_handlers/paths.hpp"
#include "transfer_handlers/skip_rule.hpp"

namespace hlv::transfer_handlers {

namespace {

// For the source /data/in/a/b.txt, the folder /out and the cut /data/in, the rest is /a/b.txt,
// then a/b.txt, and the result is /out/a/b.txt. The leading separator has to go, because
// os.path.join drops the folder when the second part is absolute.
py::object path_for_target(Args& a) {
    std::string rest = cut_first(text_of(a[0]), a[2]);
    if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.erase(0, 1);
    return local_join(a[1], rest);
}

// The paths listed are those worked out when the handler was constructed. This step must run
// before a transfer that has files to copy, because transfer() insists on the target list.
py::object load_targets(py::handle self) {
    py::object answer = global("LocalFileStatusLoader")().attr("load")(self.attr("target_path_list"));
    return keep_list(self, "target_file_status_list", answer);
}

// Parent folders made or seen once per transfer, so that a tree of many
// files asks the file system once per folder.
class Folders {
public:
    void ensure_parent_of(py::handle path) {
        py::object parent = dirname_(path);
        // An empty parent means a bare file name such as b.txt, which needs no folder. The insert
        // both tests and records, so a second file in the same folder returns here.
        if (!truthy(parent) || !known_.insert(text_of(parent)).second) return;
        // exist_ok covers a folder that someone else creates between the test and this call.
        if (!truthy(exists_(parent))) makedirs_(parent, **kwargs({{"exist_ok", py::bool_(true)}}));
    }

private:
    py::object dirname_ = import_attr("os.path", "dirname"), exists_ = import_attr("os.path", "exists");
    py::object makedirs_ = import_attr("os", "makedirs");
    std::unordered_set<std::string> known_;
};

// The targets of the files to copy, checked before the first copy: no
// source may be missing, and no two sources may land on one target.
std::vector<py::object> planned_targets(py::handle self, py::handle statuses) {
    py::object folder = self.attr("target_dir_path"), cut = self.attr("source_path_to_cut");
    TargetClaims claims;
    // Holds one target for each status in the same order; transfer() pairs the two by position.
    std::vector<py::object> targets;
    for (py::handle status : statuses) {
        // Comes first, so a missing file is reported as such and not as a clash of targets.
        refuse_missing(status);
        py::object source = status.attr("file_path");
        targets.push_back(self.attr("_generate_path_for_target")(source, folder, cut));
        claims.claim(text_of(targets.back()), text_of(source));
    }
    return targets;
}

py::object transfer(Args& a) {
    py::object self = a[0];
    py::object statuses = self.attr("source_file_status_list");
    check(!statuses.is_none(), "");
    const std::vector<py::object> targets = planned_targets(self, statuses);
    // Leaves before the target list is demanded, so a transfer without files works even if that
    // list was never loaded.
    if (targets.empty()) return py::none();
    py::object listed = self.attr("target_file_status_list");
    check(!listed.is_none(), "");
    const TargetIndex index(listed);
    const bool skip = truthy(self.attr("skip_unmodified_files"));
    Folders folders;
    DebugLog debug(self);
    size_t i = 0;
    for (py::handle status : statuses) {
        py::object source = status.attr("file_path");
        // The index moves on before the skip below can leave the round; otherwise every later file
        // would be paired with the wrong target.
        const py::object& target = targets[i++];
        if (skip && index.unchanged(status, text_of(target))) {
            debug("File not changed, will not be copied. " + text_of(source));
            continue;
        }
        // Opening the target creates the file but not the folders above it.
        folders.ensure_parent_of(target);
        copy_with_source_time(source, target);
        // Reported only after the copy succeeded, with the size from the listing and not a count
        // of bytes written. Skipped files are not reported.
        self.attr("_send_file_transfer_info")(source, status.attr("file_size"));
        debug("Saved file " + text_of(target));
    }
    return py::none();
}

}  // namespace

// FileTransferHandler must already be in the module when this runs, because it is looked up there
// as the base.
void make_local_to_local(py::module_ m) {
    ClassBuilder c(m, "LocalToLocalFileTransferHandler", bases(m, {"FileTransferHandler"}));
    // The return type is spelled out because local_targets gives a py::list, while the other
    // handlers here give a py::object.
    c.method(plain("convert_source_paths_to_target_paths", "List[str]"), [](Args& a) -> py::object { return local_targets(a[0]); });
    c.method(plain("load_source_file_status", "OPResult"), [](Args& a) { return load_readable_sources(a[0]); });
    c.method(plain("load_target_file_status", "OPResult"), [](Args& a) { return load_targets(a[0]); });
    c.static_method(Fn("_generate_path_for_target")
                        .arg("source_path", "str")
                        .arg("target_dir_path", "str")
                        .arg("source_path_to_cut", py::none(), "Optional[str]")
                        .returns("str"),
                    path_for_target);
    c.method(plain("transfer"), transfer);
    c.build();
}

}  // namespace hlv::transfer_handlers
