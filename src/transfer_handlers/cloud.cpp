// Transfers out of object storage: the store's managed copy into another
// bucket, and downloads into a folder of this machine.  A worker lists the
// objects; the bytes move through this machine's own S3 client.
#include "common/errors.hpp"
#include "common/folder_write.hpp"
#include "common/pyutil.hpp"
#include "transfer_handlers/classes.hpp"
#include "transfer_handlers/local_layout.hpp"
#include "transfer_handlers/paths.hpp"
#include "transfer_handlers/skip_rule.hpp"

namespace hlv::transfer_handlers {

namespace {

// Shared by both cloud handlers, whose signatures have the same slots: three leading arguments in
// 1 to 3 and the common tail from 4. Only the kind of target configuration differs.
py::object init(Args& a) {
    py::object self = a[0];
    init_base("FileTransferHandler", self, common_tail(a, 4));
    self.attr("node_socket") = a[1];
    self.attr("source_conn_conf") = a[2];
    self.attr("target_conn_conf") = a[3];
    // Made from the source's configuration. `copy_objects` uses this same client to write into the
    // target bucket.
    self.attr("s3_client") = self.attr("_create_s3_client")(a[2]);
    self.attr("current_source_key") = py::none();
    return py::none();
}

// `conn_conf` and `paths` are attribute names, not values, so one function lists either the source
// or the target side. The listing is kept on `self` under `field_name`, where the transfer reads
// it.
py::object load_cloud(py::handle self, const char* field_name, const char* conn_conf, const char* paths) {
    py::object loader = global("CloudFileStatusLoader")(self.attr("node_socket"), self.attr(conn_conf));
    return keep_list(self, field_name, loader.attr("load")(self.attr(paths)));
}

// The client's callback brings a byte count but no key, so the key is taken from
// `current_source_key`, which the transfer loops set before each object. While it is None or
// empty, nothing is reported.
py::object on_cloud_transfer(Args& a) {
    py::object key = a[0].attr("current_source_key");
    if (!key.is_none() && truthy(key)) a[0].attr("_send_file_transfer_info")(key, a[1]);
    return py::none();
}

// Registered as a static method, so slot 0 is the target folder and not `self`. One leading slash
// of the remainder is dropped and the two texts are joined with no separator, so the target has to
// bring its own: "out/" and "/a.csv" give "out/a.csv".
py::object copy_target_key(Args& a) {
    std::string rest = cut_first(text_of(a[1]), a[2]);
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    return py::str(text_of(a[0]) + rest);
}

// Works in two passes over the source listing. The first derives and checks every target key, the
// second copies, so a key refused anywhere in the listing stops the transfer before anything is
// written. Both listings must have been loaded beforehand, though an empty source listing returns
// before the target's is looked at.
py::object copy_objects(Args& a) {
    py::object self = a[0];
    py::object statuses = self.attr("source_file_status_list");
    check(!statuses.is_none(), "");
    if (py::len(statuses) == 0) return py::none();
    py::object folder = self.attr("target_dir_path"), cut = self.attr("source_path_to_cut");
    std::vector<py::object> keys;
    TargetClaims claims;
    for (py::handle status : statuses) {
        py::object source = status.attr("file_path");
        require_requested(source, self.attr("source_path_list"));
        keys.push_back(self.attr("_generate_path_for_target")(folder, source, cut));
        // Claims are compared by target key, with the source given alongside. Two sources may
        // reach one key once the cut prefix is gone, and the later copy would then replace the
        // earlier.
        claims.claim(text_of(keys.back()), text_of(source));
    }
    py::object listed = self.attr("target_file_status_list");
    check(!listed.is_none(), "");
    const TargetIndex index(listed);
    const bool skip = truthy(self.attr("skip_unmodified_files"));
    py::object source_bucket = self.attr("source_conn_conf").attr("s3_bucket");
    py::object target_bucket = self.attr("target_conn_conf").attr("s3_bucket");
    py::object copy = self.attr("s3_client").attr("copy"), progress = self.attr("_on_cloud_transfer");
    DebugLog debug(self);
    size_t i = 0;
    for (py::handle status : statuses) {
        py::object source = status.attr("file_path");
        // The index advances before the skip test, so that keys and statuses stay paired: when the
        // first object is skipped, the second still gets `keys[1]`.
        const py::object& key = keys[i++];
        if (skip && index.unchanged(status, text_of(key))) {
            debug("File not changed, will not be copied. " + text_of(source));
            continue;
        }
        // Set before the copy starts, because the progress callback reads it while the copy runs.
        self.attr("current_source_key") = source;
        py::dict copy_source = kwargs({{"Bucket", source_bucket}, {"Key", source}});
        copy(copy_source, target_bucket, key, **kwargs({{"Callback", progress}}));
        debug("Saved file " + text_of(key));
    }
    return py::none();
}

py::object local_paths(Args& a) {
    py::object self = a[0], folder = self.attr("target_dir_path"), cut = self.attr("source_path_to_cut");
    py::list targets;
    // Works from the requested paths and not from the listing, so it can run before any status is
    // loaded. The answer has one local path for each requested path, in the same order.
    for (py::handle source : self.attr("source_path_list"))
        targets.append(self.attr("_generate_path_for_local")(
            **kwargs({{"node_path", py::reinterpret_borrow<py::object>(source)}, {"client_path", folder}, {"node_path_to_cut", cut}})));
    return std::move(targets);
}

// One listed object with its approved place, handed from `place_objects` to `download_objects` so
// that the path is not derived a second time.
struct Placed {
    py::object key;
    py::object local;  // normalised and absolute, as the inside check approved it
    bool folder;  // a folder marker: the folder is made, nothing is fetched
};

// Every key is placed and checked before the first object is fetched: it
// must be one the listing was asked for, land inside the target folder, and
// leave no path wanted both as a file and as a folder.
std::vector<Placed> place_objects(py::handle self, py::handle statuses) {
    py::object folder = self.attr("target_dir_path"), cut = self.attr("source_path_to_cut");
    py::object prefixes = self.attr("source_path_list");
    std::vector<Placed> placed;
    TargetClaims claims;
    LocalLayout layout(folder);
    for (py::handle status : statuses) {
        py::object key = status.attr("file_path");
        // The key is checked against the requested prefixes before a local path is made from it.
        require_requested(key, prefixes);
        const std::string name = text_of(key);
        const bool marker = is_folder_key(name);
        // From here on the key's place is the path the check approved.
        py::object local = require_inside(self.attr("_generate_path_for_local")(key, folder, cut), folder, key, marker);
        // Only files claim their path. The layout is told of folders and files alike, since it has
        // to notice a path wanted as both.
        if (marker) {
            layout.folder(local, name);
        } else {
            claims.claim(text_of(local), name);
            layout.file(local, name);
        }
        placed.push_back({key, local, marker});
    }
    // Runs once the layout knows every object, and before the caller makes a folder or fetches
    // anything.
    layout.check_disk();
    return placed;
}

// Takes the places approved by `place_objects` and goes through them in listing order, making
// folders as needed and fetching files. A folder marker ends after its folder is made.
py::object download_objects(Args& a) {
    py::object self = a[0];
    py::object statuses = self.attr("source_file_status_list");
    check(!statuses.is_none(), "");
    const std::vector<Placed> placed = place_objects(self, statuses);
    py::object dirname = import_attr("os.path", "dirname"), abspath = import_attr("os.path", "abspath");
    py::object download = self.attr("s3_client").attr("download_file"), progress = self.attr("_on_cloud_transfer");
    // Made absolute because the approved local paths are absolute too, and the folders to make are
    // found below this root.
    const std::string root = text_of(abspath(self.attr("target_dir_path")));
    for (const Placed& object : placed) {
        // Checked before the first object; made without following a link all the same.
        py::object parent = object.folder ? object.local : dirname(object.local);
        // For a file at /data/in/a.csv this makes /data/in; for a marker placed at /data/in it
        // makes that folder itself.
        make_folders_below(root, text_of(parent), text_of(object.key));
        if (object.folder) continue;
        self.attr("current_source_key") = object.key;
        // Read after the marker test, so a listing of folder markers alone needs no bucket.
        py::object bucket = self.attr("source_conn_conf").attr("s3_bucket");
        check(!bucket.is_none(), "");
        download(bucket, object.key, object.local, **kwargs({{"Callback", progress}}));
    }
    return py::none();
}

}  // namespace

// FileTransferHandler must already be an attribute of the module, as both classes take it as their
// base. The transfer functions reach their path helpers and callbacks through `self`, so a Python
// subclass can override them.
void make_cloud_handlers(py::module_ m) {
    const std::initializer_list<const char*> base = {"FileTransferHandler"};
    ClassBuilder copy(m, "CloudToCloudFileTransferHandler", bases(m, base));
    copy.method(handler_init({{"node_socket", "WebSocketClient"}, {"source_conn_conf", "S3ConnConf"}, {"target_conn_conf", "S3ConnConf"}}),
                init);
    copy.method(plain("convert_source_paths_to_target_paths", "List[str]"), [](Args& a) -> py::object { return local_targets(a[0]); });
    copy.method(plain("load_source_file_status", "OPResult"),
                [](Args& a) { return load_cloud(a[0], "source_file_status_list", "source_conn_conf", "source_path_list"); });
    copy.method(plain("load_target_file_status", "OPResult"),
                [](Args& a) { return load_cloud(a[0], "target_file_status_list", "target_conn_conf", "target_path_list"); });
    // The argument order fixes the slots `copy_target_key` reads: target folder, source path,
    // prefix to cut.
    copy.static_method(Fn("_generate_path_for_target")
                           .arg("target_dir_path", "str")
                           .arg("source_path", "str")
                           .arg("source_path_to_cut", py::none(), "Optional[str]"),
                       copy_target_key);
    copy.method(Fn("_on_cloud_transfer").arg("self").arg("transferred_length", "int"), on_cloud_transfer);
    copy.method(plain("transfer"), copy_objects);
    copy.build();

    ClassBuilder down(m, "CloudToLocalFileTransferHandler", bases(m, base));
    down.method(handler_init({{"node_socket", "WebSocketClient"}, {"source_conn_conf", "S3ConnConf"}, {"target_conn_conf", "LocalFileConnConf"}}),
                init);
    down.method(plain("convert_source_paths_to_target_paths", "List[str]"), local_paths);
    down.method(plain("load_source_file_status"),
                [](Args& a) { return load_cloud(a[0], "source_file_status_list", "source_conn_conf", "source_path_list"); });
    // The local loader is built without socket or connection, so `load_cloud` does not fit here.
    down.method(plain("load_target_file_status"), [](Args& a) {
        py::object answer = global("LocalFileStatusLoader")().attr("load")(a[0].attr("target_path_list"));
        return keep_list(a[0], "target_file_status_list", answer);
    });
    down.method(plain("transfer"), download_objects);
    // The callback is registered on each class separately, because `init` and the transfer
    // functions look it up on `self` and neither handler derives from the other.
    down.method(Fn("_on_cloud_transfer").arg("self").arg("transferred_length", "int"), on_cloud_transfer);
    down.build();
}

}  // namespace hlv::transfer_handlers
