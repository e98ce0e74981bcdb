// Uploads from this machine through one worker process: every file of the
// transfer goes over one app-to-worker stream, in chunks whose footers name
// the file's target on the worker's disk or in object storage.
#include <optional>

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "common/relative_path.hpp"
#include "transfer_handlers/classes.hpp"
#include "transfer_handlers/paths.hpp"
#include "transfer_handlers/skip_rule.hpp"

namespace hlv::transfer_handlers {

namespace {

// Goes through the Python attribute, so an override of `_generate_path_for_target` reaches the
// list of targets, the validation and the sending alike.
py::object target_path(py::handle self, py::handle source_path) {
    return self.attr("_generate_path_for_target")(self.attr("target_dir_path"), source_path,
                                                  self.attr("source_path_to_cut"));
}

// The source path as it goes below the target folder: cut, in "/" separators.
std::string target_rest(py::handle source_path, py::handle cut) {
    std::string rest = cut_first(text_of(source_path), cut);
    // A rest of `\sub\a:b.txt` becomes `/sub/a/b.txt`. The cut is applied first, to the path as it
    // was written.
    return replace_all(replace_all(rest, "\\", "/"), ":", "/");
}

py::object path_for_target(Args& a) {
    // Folder and rest are joined as plain text with no separator added: `/data/` and `/my
    // file.txt` give `/data//my file.txt`, then `/data/my file.txt`, and last `/data/my_file.txt`.
    // A folder without a final slash therefore needs a rest that begins with one. Spaces in the
    // folder's own name are replaced too.
    std::string path = replace_all(text_of(a[0]) + target_rest(a[1], a[2]), "//", "/");
    return py::str(replace_all(path, " ", "_"));
}

py::object convert(Args& a) {
    py::list targets;
    // One target for each source, in the same order and with duplicates kept.
    for (py::handle source : a[0].attr("source_path_list")) targets.append(target_path(a[0], source));
    return std::move(targets);
}

py::object expand_home(py::handle path) {
    std::string text = text_of(path);
    // The `~` is replaced as text: with the home `/home/me`, `~/a.txt` becomes `/home/me/a.txt`.
    // An empty path, or one that starts otherwise, comes back as the same object.
    if (text.empty() || text[0] != '~') return py::reinterpret_borrow<py::object>(path);
    return py::str(text_of(global("Path").attr("home")()) + text.substr(1));
}

// Reads the source piece by piece and sends each piece with its own footer until a read returns
// nothing. With the chunk setting at 2 and reads that fill their chunk, a file of 5 MB goes as 2,
// 2 and 1 MB, and the fourth read ends the loop.
py::object send_file_in_chunks(Args& a) {
    py::object self = a[0], target = a[2], epoch = a[3];
    // The subclass names the footer key, which is how one loop serves both the worker's disk and
    // object storage.
    py::object key = self.attr("_get_footer_key_for_target_path")();
    py::object source = expand_home(a[1]);
    const std::string shown = text_of(source);
    py::object footer_keys = global("APIFooter");
    py::object chunk_key = footer_keys.attr("FILE_CHUNK"), epoch_key = footer_keys.attr("FILE_MODIFIED_EPOCH");
    py::object socket = self.attr("node_socket"), settings = global("core_settings_glbl");
    DebugLog debug(self);
    // The socket client's reader, which refuses a file that changes while it is sent.
    py::object file = import_attr("halvoracore.node_socket", "_UploadSource")(source);
    for (bool first = true;; first = false) {
        // The setting is read again for each chunk, so a change to it takes effect in the middle
        // of a file.
        const Py_ssize_t chunk = settings.attr("cloud__upload_chunk_mb").cast<Py_ssize_t>() * 1024 * 1024;
        py::bytes data = file.attr("read")(chunk);
        const Py_ssize_t length = PyBytes_GET_SIZE(data.ptr());
        // An empty file goes as one empty part: without it, the worker would never create it.
        if (length == 0 && !first) break;
        py::dict footer;
        footer[key] = target;
        // The first part goes without this mark and each later one carries it, so the start of a
        // file can be told from its continuation.
        if (!first) footer[chunk_key] = py::bool_(true);
        // An epoch of None or 0 is left out of the footer altogether.
        if (!epoch.is_none() && truthy(epoch)) footer[epoch_key] = epoch;
        debug("Sending file " + shown + " " + (first ? "" : " additional chunk"));
        socket.attr("api_send_multipart_app_to_node")(data, footer);
        if (length == 0) break;  // nothing to report for it
        // Reports the size of this chunk, not a running total, under the path with its home folder
        // expanded. A receiver that wants progress has to add the numbers up.
        self.attr("_send_file_transfer_info")(source, py::int_(length));
    }
    // Both ways out of the loop lead here, after the last part has gone out. An exception from
    // this call fails the transfer just as one from a read does.
    file.attr("finish")();
    return py::none();
}

// Before the stream opens: no source may be missing, none may climb out of
// the target folder (a name holding another system's separators), and no
// two sources may land on one target.
void validate(py::handle self, py::handle statuses) {
    TargetClaims claims;
    for (py::handle status : statuses) {
        refuse_missing(status);
        py::object source = status.attr("file_path");
        // The rest is tested after its separators have changed: `..\x` is a plain name on some
        // systems, but here it has become `../x`, which shows the climb.
        if (climbs_out(target_rest(source, self.attr("source_path_to_cut"))))
            throw py::value_error(text_of(source) + " would be stored outside the target folder " +
                                  text_of(self.attr("target_dir_path")));
        // Claims the final text of the target, because different sources can meet there: with
        // `/src` cut, `/src/a b` and `/src/a_b` both end as `a_b` in the target folder.
        claims.claim(text_of(target_path(self, source)), text_of(source));
    }
}

py::object transfer(Args& a) {
    py::object self = a[0], socket = self.attr("node_socket");
    // Built before the stream opens, so a request that cannot be made, such as one whose
    // configuration is not an S3ConnConf, fails with nothing started.
    py::object request = self.attr("create_api_request")();
    py::object statuses = self.attr("source_file_status_list");
    if (!statuses.is_none()) validate(self, statuses);
    py::object opened = socket.attr("api_start_multipart_app_to_node")(request, **kwargs({{"reconnect", py::bool_(false)}}));
    check(truthy(opened.attr("success")), "");
    statuses = self.attr("source_file_status_list");
    check(!statuses.is_none(), "");
    const bool skip = truthy(self.attr("skip_unmodified_files"));
    // Filled at the first status, and only when unchanged files are skipped. With skipping off the
    // target statuses are not read here and may still be None.
    std::optional<TargetIndex> targets;
    DebugLog debug(self);
    for (py::handle status : statuses) {
        py::object path = status.attr("file_path");
        // Derived by the same function as in validate, so the path sent is the path that was
        // claimed there.
        py::object target = target_path(self, path);
        if (skip) {
            if (!targets) {
                py::object listed = self.attr("target_file_status_list");
                check(!listed.is_none(), "");
                targets.emplace(listed);
            }
            if (targets->unchanged(status, text_of(target))) {
                debug("File not changed, will not be sent. " + text_of(path));
                // A skipped file never reaches the chunk loop, so no progress is reported for it.
                continue;
            }
        }
        self.attr("_send_file_in_chunks")(path, target, status.attr("file_epoch"));
        debug("Sent file: " + text_of(path));
    }
    // Runs once after the last file, even when every file was skipped, and resets the multipart
    // state before the stream is stopped.
    socket.attr("reset_multi_part_state")();
    socket.attr("api_stop_multipart_app_to_node")();
    return py::none();
}

// Fills the list that transfer builds its index from, and returns the result half, by which the
// manager decides whether the handler is ready.
py::object load_target_with(Args& a, py::object loader) {
    return keep_list(a[0], "target_file_status_list", loader.attr("load")(a[0].attr("target_path_list")));
}

}  // namespace

void make_upload_base(py::module_ m) {
    ClassBuilder c(m, "UploadFileTransferHandler", bases(m, {"FileTransferHandler", "ABC"}));
    c.method(handler_init({{"node_socket", "WebSocketClient"}}), [](Args& a) {
        // The shared arguments begin at index 2, since self and the socket take 0 and 1.
        init_base("FileTransferHandler", a[0], common_tail(a, 2));
        a[0].attr("node_socket") = a[1];
        return py::none();
    });
    // A concrete kind supplies the request that opens the stream and the footer key that names the
    // target; the sending itself stays in this base.
    abstract_method(m, c, plain("create_api_request", "HLVRequest"));
    abstract_method(m, c, plain("_get_footer_key_for_target_path", "str"));
    c.method(plain("convert_source_paths_to_target_paths", "List[str]"), convert);
    c.static_method(Fn("_generate_path_for_target")
                        .arg("target_dir_path", "str")
                        .arg("source_path", "str")
                        .arg("source_path_to_cut", py::none(), "Optional[str]"),
                    path_for_target);
    c.method(plain("load_source_file_status", "OPResult"), [](Args& a) { return load_readable_sources(a[0]); });
    c.method(plain("transfer"), transfer);
    c.method(Fn("_send_file_in_chunks")
                 .arg("self")
                 .arg("source_path")
                 .arg("path_for_target")
                 .arg("modified_epoch", py::none(), "Optional[float]"),
             send_file_in_chunks);
    c.build();
}

void make_upload_kinds(py::module_ m) {
    ClassBuilder worker(m, "LocalToWorkerFileTransferHandler", bases(m, {"UploadFileTransferHandler"}));
    worker.method(plain("load_target_file_status", "OPResult"), [](Args& a) {
        return load_target_with(a, global("WorkerFileStatusLoader")(a[0].attr("node_socket")));
    });
    worker.method(plain("create_api_request", "HLVRequest"), [](Args&) { return global("UploadFilesRequest")(); });
    worker.method(plain("_get_footer_key_for_target_path", "str"),
                  [](Args&) { return global("APIFooter").attr("NODE_PATH"); });
    worker.build();

    ClassBuilder cloud(m, "LocalToCloudFileTransferHandler", bases(m, {"UploadFileTransferHandler"}));
    cloud.method(handler_init({{"node_socket", "WebSocketClient"}, {"target_conn_conf", "ConnConf"}}), [](Args& a) {
        // The base constructor knows no connection configuration, so a[2] is left out: the socket
        // goes to slot 0 and a[3] to a[7] move to slots 1 to 5.
        py::tuple args(6);
        args[0] = a[1];
        for (size_t i = 0; i < 5; ++i) args[i + 1] = a[i + 3];
        init_base("UploadFileTransferHandler", a[0], args);
        a[0].attr("target_conn_conf") = a[2];
        return py::none();
    });
    cloud.method(plain("load_target_file_status", "OPResult"), [](Args& a) {
        // The bucket is listed with the socket and the configuration together, so both fields must
        // be set before this is called.
        return load_target_with(a, global("CloudFileStatusLoader")(a[0].attr("node_socket"), a[0].attr("target_conn_conf")));
    });
    cloud.method(plain("create_api_request", "HLVRequest"), [](Args& a) {
        py::object conn_conf = a[0].attr("target_conn_conf");
        check(py::isinstance(conn_conf, global("S3ConnConf")), "");
        return global("UploadFilesToCloudRequest")(**kwargs({{"conn_conf", conn_conf}}));
    });
    cloud.method(plain("_get_footer_key_for_target_path", "str"),
                 [](Args&) { return global("APIFooter").attr("CLOUD_PATH"); });
    cloud.build();
}

}  // namespace hlv::transfer_handlers
