// Loading data into the worker process, exporting it from there, saving the
// worksheet file here, and the head of the local copy.
#include "process_api/process.hpp"

namespace hlv::process_api {

namespace {

// Moves data between a connection, the worker process and this machine. load turns its argument
// into a connection object, refuses local sources, fills in defaults and has the worksheet manager
// load it; only after that succeeds does it mark the handle alive and start the heartbeat. save
// exports from the worker, with a wait on either side. Both reach their lower-level halves through
// the handle's attributes, and those halves turn an unsuccessful result into a SystemError. Saving
// the worksheet file and showing the head work through the local worksheet manager.
constexpr const char* wrong_load_conn =
    "Wrong connection. Please provide a dict, json string or path to a json file, or a ConnConf instance";
constexpr const char* wrong_save_conn = "Wrong connection. Please provide a dict, json string or path to a json file";

py::object conn_factory() { return package_attr("wire_base", "ConnConfFactory"); }

py::object load_conn_conf(py::handle value) {
    // An instance is returned as the same object, so the defaults load fills in later are written
    // onto the caller's own connection.
    if (py::isinstance(value, package_attr("wire_base", "ConnConf"))) return py::reinterpret_borrow<py::object>(value);
    py::object map = json_value(value);
    // Text that parses to something other than a dict, such as a JSON list, is refused here.
    if (!is_dict(map)) raise(PyExc_ValueError, wrong_load_conn);
    return conn_factory().attr("create_or_get")(map);
}

// The worksheet manager reads a local file, a worksheet file or a frame in
// memory on this machine, never on the worker: loaded through a worker
// process, such a source would leave a live handle with nothing behind it.
void refuse_local_source(py::handle conf) {
    constexpr const char* upload = "upload it with the Worker's upload_files and load it with conn_type WORKER_FILE";
    if (py::isinstance(conf, package_attr("wire_base", "InMemoryConnConf")))
        raise(PyExc_ValueError, std::string("A data frame held in memory cannot be loaded into a worker process: save "
                                            "it to a file, ") + upload + ".");
    if (py::isinstance(conf, package_attr("wire_base", "LocalFileConnConf")))
        raise(PyExc_ValueError,
              std::string("A file on this machine cannot be loaded into a worker process: ") + upload + ".");
}

// Treats a missing attribute and one set to None alike, so callers need a single test.
py::object attr_or_none(py::handle obj, const char* name) {
    return has_attr(obj, name) ? py::object(obj.attr(name)) : py::object(py::none());
}

// The client keeps only a few rows of what the worker loads, and the
// worksheet is named after the connection unless the caller named it.
void apply_load_defaults(py::handle conf) {
    // Only None is replaced, so a sample size of 0 set by the caller stays 0, whereas an empty
    // worksheet name does count as unnamed.
    if (attr_or_none(conf, "sample_size_app").is_none()) conf.attr("sample_size_app") = py::int_(5);
    if (!truthy(attr_or_none(conf, "sheetdoc_name"))) conf.attr("sheetdoc_name") = conf.attr("friendly_long_desc");
}

// Runs when the data is already loaded and the heartbeat started, so an ordinary exception while
// composing the message ends in a warning and load still succeeds. Exceptions outside Exception,
// such as KeyboardInterrupt, go on to the caller.
void log_loaded(py::handle self, py::handle conf) {
    try {
        py::object mgr = self.attr("sheetmgr");
        py::object msg = py::str("Completed loading ") + text(conf.attr("friendly_long_desc")) + py::str("\nSampling: ") +
                         text(mgr.attr("sheetdoc").attr("sampling_settings"));
        py::object meta = mgr.attr("df_meta");
        py::object dtype_key = package_attr("wire_protocol", "APIFooter").attr("DF_DTYPE");
        // Both tests guard the lookup: metadata may be None, or may lack the dtype entry, and then
        // the message goes out without its columns.
        if (!meta.is_none() && meta.contains(dtype_key)) msg = msg + py::str("\nColumns: ") + text(meta[dtype_key]);
        log(self, "info", msg);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // Has to stay in scope until the warning is logged: exc_info makes logging read the
        // exception Python is currently handling, which a C++ catch alone does not set.
        HandledException handled(e);
        self.attr("logger").attr("warning")("Could not parse metadata after load", **kw({{"exc_info", py::bool_(true)}}));
    }
}

}  // namespace

py::object save_sheetdoc(Args& a) {
    py::object conf = package_attr("wire_base", "LocalFileConnConf")(
        **kw({{"file_path", a[1]}, {"sampling_method", a[2]}, {"sample_size", a[3]}}));
    manager(a[0]).attr("save_sheetdoc")(**kw({{"dest_conn_conf", conf}}));
    return py::none();
}

py::object load_from_node(Args& a) {
    py::object result = manager(a[0]).attr("load")(**kw({{"conn_conf", a[1]},
                                                         {"node_eng_conf", a[2]},
                                                         {"encoding", a[3]},
                                                         {"estimated_row_count", a[4]},
                                                         {"pool", a[5]}}));
    // Raising here is what stops load from marking the handle alive after an unsuccessful result.
    if (!truthy(result.attr("success")))
        raise_text(PyExc_SystemError, py::str("Couldn't load data. Error: ") + text(result.attr("msg")) + py::str(" ") +
                                          text(result.attr("details")));
    return py::none();
}

py::object save_on_node(Args& a) {
    // Only the destination is filled in; the source, engine and step list go out as None.
    py::object request = wire("ExportDataRequest")(**kw({{"source_conn_conf", py::none()},
                                                         {"conn_conf", a[1]},
                                                         {"eng_conf", py::none()},
                                                         {"step_dict_list", py::none()}}));
    py::object socket = manager(a[0]).attr("node_socket");
    py::object result = node_api().attr("get_op_result")(**kw({{"node_socket", socket}, {"request", request}}));
    if (!truthy(result.attr("success")))
        raise_text(PyExc_SystemError, py::str("Couldn't save data. Error: ") + text(result.attr("msgs")));
    return py::none();
}

py::object show_head(Args& a) {
    print_out(text(a[0].attr("sheetmgr").attr("sheetdoc").attr("df").attr("head")()).cast<std::string>());
    return py::none();
}

py::object load(Args& a) {
    py::object self = a[0];
    py::object mgr = manager(self);
    // Tested before the connection is parsed, so a handle without a worker gets this error even
    // when the connection is wrong too.
    if (mgr.attr("node").is_none())
        raise(PyExc_ConnectionError,
              "load() requires a Worker and no Worker defined. To load dataframes locally use __init__() e.g. "
              "DataPipeline(df=your_df_here)");
    py::object conf = load_conn_conf(a[1]);
    // Comes before the defaults and the load, so a refused source leaves the connection and the
    // handle's alive flag as they were.
    refuse_local_source(conf);
    py::object eng_conf = package_attr("wire_base", "EngConfFactory").attr("create_or_get")(a[2]);
    apply_load_defaults(conf);
    self.attr("_load_from_node")(**kw({{"conn_conf", conf}, {"node_eng_conf", eng_conf}, {"pool", py::bool_(false)}}));
    // Must precede the heartbeat's start: its loop tests alive first and would end at once on
    // False.
    self.attr("alive") = py::bool_(true);
    self.attr("_start_heartbeat")();
    mgr.attr("sheetdoc").attr("sampling_settings").attr("run_steps_only_on_cloud") = py::bool_(true);
    log_loaded(self, conf);
    return py::none();
}

py::object save(Args& a) {
    py::object self = a[0], connection = a[1];
    if (manager(self).attr("node").is_none())
        raise(PyExc_ConnectionError, "save() requires a Worker and no Worker defined.");
    if (connection.is_none()) raise(PyExc_ValueError, "Please provide a connection to save");
    py::object map = json_value(connection);
    // A connection instance gets no shortcut as it does in load; whatever is passed must come out
    // of json_value as a dict.
    if (!is_dict(map)) raise(PyExc_ValueError, wrong_save_conn);
    py::object dest = conn_factory().attr("create_or_get")(map);
    // The first wait lets running steps finish before the export is requested, the second holds
    // the caller until the worker is free again. Each gets the full time-out, so a value of 10 can
    // mean about 20 minutes in all.
    self.attr("wait_until_done")(a[2]);
    self.attr("_save_on_node")(**kw({{"conn_conf", dest}}));
    self.attr("wait_until_done")(a[2]);
    return py::none();
}

}  // namespace hlv::process_api
