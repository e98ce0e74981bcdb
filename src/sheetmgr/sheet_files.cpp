// Saving the worksheet to a worksheet file, on this machine or on the worker
// through a staging copy, and opening one again with its steps brought up to
// date.  Stored worksheets carry no tokens and no connection secrets.
#include "common/csv_text.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/sheetmgr.hpp"

namespace hlv::sheetmgr {

namespace {

constexpr const char* kWireBase = "halvoracore.wire_base";

// Marked noreturn because the checks in mirror_path rely on it to stop: the code after a refusal
// takes the path to be acceptable.
[[noreturn]] void refuse_mirror(py::handle folder, py::handle worker_path) {
    raise(PyExc_ValueError,
          "Worker path " + text(worker_path) + " cannot be mirrored inside " + text(folder));
}

// A JSON hook that writes every connection configuration without its secrets,
// wherever a step holds one.
py::object secure_json_hook(const py::object& converter) {
    // JSON calls this hook for values it cannot write itself, at any depth, which is how
    // configurations nested in step parameters get here. The converter is held by value, so the
    // hook keeps it alive.
    return py::cpp_function([converter](py::handle value) -> py::object {
        if (instance_of(value, kWireBase, "ConnConf")) return converter(value.attr("copy_secure")());
        return converter(value);
    });
}

// Returns the sampled table as CSV text, or None when the table is missing, empty or sampled down
// to nothing, so the file writer gets None in place of a table without rows.
py::object csv_buffer(py::handle df, py::handle method, py::handle size) {
    if (df.is_none() || py::len(df) == 0) return py::none();
    py::object sample = import_attr("halvoracore.tableops", "TableopsC").attr("sample")(
        py::arg("df") = df, py::arg("sampling_method") = method, py::arg("sample_size") = size);
    if (py::len(sample) == 0) return py::none();
    py::object buffer = import_attr("io", "StringIO")();
    sample.attr("to_csv")(buffer, py::arg("index") = false, py::arg("encoding") = "utf-8");
    // Writing leaves the position at the end; without the rewind a reader would get no text.
    buffer.attr("seek")(0);
    return buffer;
}

py::object read_stored(py::handle buffer, py::handle limit) {
    py::dict options;
    options["encoding"] = "utf-8";
    // A limit of None makes pandas read all rows.
    options["nrows"] = limit;
    return read_written_csv(buffer, options);
}

py::object upload_to_worker(py::handle self, const py::object& local, py::handle dest) {
    py::object worker_path = dest.attr("file_path");
    check(!self.attr("node").is_none() && !local.is_none() && !worker_path.is_none(), "");
    py::object factory = import_attr("halvoracore.transfer_planner", "FileTransferManagerFactory");
    // The target is a folder, so the file keeps the name of its staging copy, which mirror_path
    // took from the worker path. The folder is split off with posixpath because worker paths use
    // forward slashes even when this machine runs Windows.
    py::object transfer = factory.attr("create_upload_to_worker_file_transfer_manager")(
        py::arg("file_path") = local, py::arg("target_dir_path") = import_attr("posixpath", "dirname")(worker_path),
        py::arg("node") = self.attr("node"));
    // The order matters: get_ready, then transfer, and only then is the handler inspected for the
    // files it dealt with.
    transfer.attr("get_ready")();
    py::object result = transfer.attr("transfer")();
    check(!transfer.attr("handler").is_none() && !self.attr("node").is_none(), "");
    check(py::len(transfer.attr("handler").attr("target_file_status_list")) > 0,
          "Unable to upload file : " + text(local) + " to node : " + text(self.attr("node").attr("name")));
    // An error raised here goes to save_sheetdoc, which turns it into a result for the caller.
    check(py::bool_(result.attr("success")), "");
    return ok_result(py::str("Worksheet successfully saved to location : ") + py::str(worker_path));
}

// The local copy of a worksheet file on the worker, downloaded afresh.
py::object download_from_worker(py::handle self, py::handle source) {
    py::object worker_path = source.attr("file_path");
    check(!worker_path.is_none() && !self.attr("node").is_none(), "");
    // Only the folder part of this path is used below, as the place to download to. An
    // unacceptable worker path or node name raises here, before any transfer is created.
    std::string local = mirror_path(core_def("SYNC_DOWNLOAD_FOLDER_IN_LOCAL"), self.attr("node"), worker_path);
    py::object factory = import_attr("halvoracore.transfer_planner", "FileTransferManagerFactory");
    py::object transfer = factory.attr("create_download_from_worker_file_transfer_manager")(
        py::arg("file_path") = worker_path, py::arg("target_dir_path") = import_attr("os.path", "dirname")(local),
        py::arg("node") = self.attr("node"));
    transfer.attr("get_ready")();
    py::object result = transfer.attr("transfer")();
    // A failed download must not open whatever an earlier one left behind.
    if (!py::bool_(result.attr("success"))) raise(PyExc_SystemError, text(result.attr("msgs")));
    check(!transfer.attr("handler").is_none(), "");
    py::object targets = transfer.attr("handler").attr("target_file_status_list");
    check(py::len(targets) > 0, "Unable to download file(s) : " +
                                    text(transfer.attr("file_transfer_def").attr("source_path_list")) + " from node");
    // Opens the path the transfer reports, not the one computed above.
    py::object path = targets[py::int_(0)].attr("file_path");
    // Called on the manager by its Python name, with its default for pool; what it returns is not
    // used.
    self.attr("_create_node_socket_if_needed")();
    return path;
}

// A worksheet is an object of its fields: anything else would open as an
// empty worksheet, and saving that would lose the file's content.
py::object stored_worksheet(py::handle file) {
    py::object document = file.attr("sheetdoc_data_dict");
    check(!document.is_none(), "");
    if (!py::isinstance<py::dict>(document) || py::len(document) == 0) {
        raise(PyExc_SystemError, "Worksheet metadata holds no worksheet. File was saved with version:" +
                                     text(file.attr("saving_core_version")));
    }
    return document;
}

// The worksheet of the file with its data, built whole before it takes the
// open worksheet's place: a file that fails to open costs the user nothing.
py::object stored_sheet(py::handle file, py::handle limit) {
    // The argument is checked first, so create_from_dict sees nothing but a filled dict.
    py::object doc = import_attr("halvoracore.sheetdoc", "Worksheet").attr("create_from_dict")(stored_worksheet(file));
    // Has to be read before the buffer is cleared below, as it also decides keep_original_df.
    const bool has_original = !file.attr("original_data_bytes_io").is_none();
    // Without stored original data the worksheet gets an empty table, not None.
    doc.attr("original_df") = has_original ? read_stored(file.attr("original_data_bytes_io"), limit)
                                           : import_attr("pandas", "DataFrame")();
    doc.attr("keep_original_df") = has_original;
    // Lets go of the raw text once it is parsed, so it need not stay in memory beside the tables.
    file.attr("original_data_bytes_io") = py::none();
    // When the file holds no present data, df stays as create_from_dict left it.
    if (!file.attr("present_data_bytes_io").is_none()) {
        doc.attr("df") = read_stored(file.attr("present_data_bytes_io"), limit);
        file.attr("present_data_bytes_io") = py::none();
    }
    return doc;
}

// The steps are brought up to date on the manager, as callers may change
// how; should that fail, the open worksheet comes back.
void switch_to(py::handle self, const py::object& doc) {
    // This reference also keeps the old worksheet alive while the new one is tried.
    py::object previous = self.attr("sheetdoc");
    self.attr("sheetdoc") = doc;
    try {
        // The step update works on the manager's current worksheet, so the new one has to be in
        // place already.
        self.attr("clean_and_migrate_steps")();
    } catch (py::error_already_set&) {
        self.attr("sheetdoc") = previous;
        // Passing the error on lets load_sheetdoc report the failure; swallowing it would look
        // like a successful load.
        throw;
    }
}

}  // namespace

// Maps a worker path to a local one under folder and node name. A path below the home folder keeps
// its relative part; one outside it, say /data/a.csv on node n1, becomes
// folder/n1/__root__/data/a.csv. Raises ValueError when the result could leave the folder or would
// name no file.
std::string mirror_path(py::handle folder, py::handle node, py::handle worker_path) {
    py::str name(node.attr("name"));
    std::string node_name = text(name);
    // The node name becomes a single folder, so it must not be empty, a dot name or contain a
    // separator. The explicit length 3 is needed because the string would otherwise end before its
    // NUL character.
    if (node_name.empty() || node_name == "." || node_name == ".." ||
        node_name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        refuse_mirror(folder, worker_path);
    }
    // Removing the home path with its slash leaves a relative path; a slash still in front then
    // marks a path outside the home folder.
    py::str rest = py::str(worker_path).attr("replace")(py::str(core_def("NODE_HOME_PATH")) + py::str("/"), "");
    py::list parts;
    // Paths outside the home folder keep their shape under a folder of their own.
    if (py::bool_(rest.attr("startswith")("/"))) parts.append("__root__");
    for (py::handle part : rest.attr("split")("/")) {
        std::string p = text(part);
        // Parent references are refused, not resolved, while empty parts and single dots are
        // skipped: a//./b gives a and b.
        if (p == "..") refuse_mirror(folder, worker_path);
        if (p.empty() || p == ".") continue;
        // A backslash is an ordinary character in a worker file name but a separator on Windows,
        // where it could add folders or climb out of them.
        if (p.find('\\') != std::string::npos || p.find('\0') != std::string::npos) refuse_mirror(folder, worker_path);
        parts.append(part);
    }
    // With no parts left, or just the marker folder, the path names a folder and not a file.
    if (parts.empty() || (parts.size() == 1 && text(parts[0]) == "__root__")) refuse_mirror(folder, worker_path);
    py::object join = import_attr("os.path", "join");
    py::object base = join(folder, name);
    return text(join(base, *parts));
}

// A local destination is written directly. A worker destination is first written to its mirror
// path here and then uploaded. Other destinations raise NotImplementedError to the caller instead
// of returning a result.
py::object save_sheetdoc(py::handle self, py::handle dest, py::handle include_data) {
    py::object local;
    bool to_worker = false;
    if (instance_of(dest, kWireBase, "LocalFileConnConf")) {
        local = dest.attr("file_path");
        logger().attr("debug")(py::str("Saving Worksheet to ") + py::str(local));
    } else if (instance_of(dest, kWireBase, "WorkerFileConnConf")) {
        check(!self.attr("node").is_none() && !dest.attr("file_path").is_none(), "");
        local = py::str(mirror_path(core_def("SYNC_UPLOAD_FOLDER_IN_LOCAL"), self.attr("node"), dest.attr("file_path")));
        to_worker = true;
    } else {
        raise(PyExc_NotImplementedError, "Saving worksheets to cloud locations is not supported yet");
    }
    self.attr("add_sys_log_success")(py::str("Saving to ") + py::str(dest.attr("friendly_desc")));
    check(!local.is_none(), "");
    // The sampling settings are optional on a destination; the three-argument getattr supplies
    // None where one is missing.
    py::object getattr = import_attr("builtins", "getattr");
    // Goes through the manager's Python method, so an override takes part in saving to the worker
    // too.
    py::object result = self.attr("save_sheetdoc_to_local_path")(
        py::arg("file_path") = local, py::arg("sampling_method") = getattr(dest, "sampling_method", py::none()),
        py::arg("sample_size") = getattr(dest, "sample_size", py::none()), py::arg("include_data") = include_data);
    // A failed local save is returned as it is, so a stale or partial staging copy is never
    // uploaded.
    if (!py::bool_(result.attr("success")) || !to_worker) return result;
    try {
        return upload_to_worker(self, local, dest);
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit are not subclasses of Exception, so they pass through
        // instead of being reported as a failed save.
        if (!e.matches(PyExc_Exception)) throw;
        HandledException scope(e);
        return exc_result("Save to location : " + text(dest.attr("file_path")) + " failed.");
    }
}

py::object save_to_local_path(py::handle self, py::handle path, py::handle method, py::handle size,
                              py::handle include_data) {
    return guarded("Could not save Worksheet", "error", true, [&]() -> py::object {
        // This and the token filter change the steps of the open worksheet, so their effect
        // remains after saving. Both must run before the JSON text is made, or the file would hold
        // the full home path and the tokens.
        self.attr("_replace_home_dir")();
        py::object doc = sheet(self);
        self.attr("_filter_auth_from_steps")();
        py::dict json_kw;
        json_kw["indent"] = 2;
        json_kw["default"] = secure_json_hook(doc.attr("json_converter"));
        py::object json_text = json_dumps(doc.attr("get_trimmed_sheetdoc_for_json")(), json_kw);
        // None for both tables stores the worksheet without data, which is what include_data set
        // to false asks for.
        py::object original = py::none(), present = py::none();
        if (truth(include_data)) {
            original = csv_buffer(doc.attr("original_df"), method, size);
            present = csv_buffer(doc.attr("df"), method, size);
        }
        import_attr("halvoracore.disk_file", "SheetdocFile").attr("save_sheetdoc_file")(
            py::arg("path") = path, py::arg("sheetdoc_data_json") = json_text, py::arg("original_df_str_io") = original,
            py::arg("present_df_str_io") = present);
        logger().attr("debug")("Completed saving Worksheet");
        return ok_result(py::str("Completed saving Worksheet"));
    });
}

// Shortens the home folder to "~" in local file paths of load and save steps. With the home folder
// /home/u, the path /home/u/data/a.csv becomes ~/data/a.csv.
void replace_home_dir(py::handle self) {
    py::object doc = sheet(self);
    py::str home(import_attr("os.path", "expanduser")("~"));
    py::object load = step_type("LOAD"), save = step_type("SAVE");
    for (py::handle step : doc.attr("step_list")) {
        py::object type = step.attr("step_type");
        if (!load.equal(type) && !save.equal(type)) continue;
        py::object conf = step.attr("get_conn_conf")();
        if (conf.is_none() || !instance_of(conf, kWireBase, "LocalFileConnConf")) continue;
        check(!conf.attr("file_path").is_none(), "");
        py::str path(conf.attr("file_path"));
        if (!py::bool_(path.attr("startswith")(home))) continue;
        // The count of 1 limits the change to the leading match, so a repeat of the same text
        // deeper in the path survives.
        conf.attr("file_path") = path.attr("replace")(home, "~", 1);
        // Stored back explicitly, so the change holds even if get_conn_conf handed out an object
        // separate from the step's parameters.
        step.attr("step_params")[step_param("CONN_CONF")] = conf;
    }
}

void filter_auth(py::handle self) {
    py::object predict = step_type("PREDICT_API");
    for (py::handle step : sheet(self).attr("step_list")) {
        // The key is set to None, not removed, so it is present on such a step afterwards even if
        // it was not before.
        if (predict.equal(step.attr("step_type"))) step.attr("step_params")[step_param("PREDICT_API_TOKEN")] = py::none();
    }
}

// Turns steps of the type NODE_RUN_SQL into RUN_SQL and leaves their parameters and order alone.
// Running it twice changes nothing more.
void migrate_steps(py::handle self) {
    py::object doc = sheet(self);
    py::object old_sql = step_type("NODE_RUN_SQL");
    py::list steps;
    for (py::handle step : doc.attr("step_list")) {
        if (old_sql.equal(step.attr("step_type"))) step.attr("step_type") = step_type("RUN_SQL");
        steps.append(step);
    }
    doc.attr("step_list") = steps;
}

// Finds a local copy, builds the worksheet from it and then swaps it in. Python errors along the
// way, an unsupported source included, are logged and returned as a result, so callers must check
// that result.
py::object load_sheetdoc(py::handle self, py::handle source) {
    try {
        py::object local;
        if (instance_of(source, kWireBase, "LocalFileConnConf")) {
            local = source.attr("file_path");
        } else if (instance_of(source, kWireBase, "WorkerFileConnConf")) {
            local = download_from_worker(self, source);
        } else {
            raise(PyExc_NotImplementedError, "Loading Halvora AI worksheet from " +
                                                 text(py::type::of(source).attr("__name__")) + " is not supported yet");
        }
        py::object size = import_attr("builtins", "getattr")(source, "sample_size", py::none());
        py::object limit = py::none();
        // Only a positive size limits the rows: 500 reads at most 500 rows of each table, while
        // None, 0 or -1 reads them all.
        if (!size.is_none() && py::bool_(size > py::int_(0))) limit = size;
        check(!local.is_none(), "");
        py::object file = import_attr("halvoracore.disk_file", "SheetdocFile").attr("read_sheetdoc_file")(local);
        // stored_sheet finishes before switch_to starts, so a file that cannot be read leaves the
        // manager untouched.
        switch_to(self, stored_sheet(file, limit));
        return ok_result();
    } catch (py::error_already_set& e) {
        HandledException scope(e);
        py::dict kw;
        kw["exc_info"] = true;
        logger().attr("debug")("Could not load Worksheet", **kw);
        return exc_result("Could not load Worksheet");
    }
}

}  // namespace hlv::sheetmgr
