// halvoracore.process_api: `Process`, the notebook user's handle of one
// process on a worker, which holds one worksheet.  The methods are bound in
// the class's own order.
#include "process_api/process.hpp"

namespace {

namespace py = pybind11;
namespace pa = hlv::process_api;
using hlv::Args;
using hlv::Fn;

constexpr const char* load_doc =
    "Loads data into the process\n"
    ":param conn_conf: Connection dictionary, json string or path to the file\n"
    "or a connection configuration instance that inherits from the base class ConnConf\n"
    ":param engine: Data processing engine. E.g. AUTO, PANDAS, SPARK..\n"
    ":return: None";
constexpr const char* save_sheetdoc_doc =
    "Saves the worksheet to a worksheet file on this machine\n"
    "By default only the first 1000 rows of the data are stored with it;\n"
    "pass sampling_method=\"ALL\" to store every row.\n"
    ":param file_path: Path of the worksheet file\n"
    ":param sampling_method: Rows to store: TOP, BOTTOM, RANDOM or ALL. Default TOP\n"
    ":param sample_size: Number of rows that TOP, BOTTOM and RANDOM store. Default 1000\n"
    ":return: None";
constexpr const char* show_head_doc =
    "Displays dataframe head. Please note that the client SDK might have no data oor only very few rows.\n"
    ":return: None";

// Declares `self` first, so a bound function finds the instance in a[0] and its declared arguments
// from a[1] on. The functions read by position: run_step takes a[1] as the step and a[2] as
// record_step, so the order of the `.arg` calls must match those indexes.
Fn method(const char* name) { return std::move(Fn(name).arg("self")); }

// Wraps the getter in Python's own `property`, with no setter, so assigning to the attribute
// raises AttributeError. The function gets its name, return hint, qualified name (such as
// `Process.proc_id`) and module by hand, because it goes straight into the class namespace and not
// through c.method.
void typed_property(hlv::ClassBuilder& c, const char* name, const char* hint, hlv::Impl get) {
    Fn fn = Fn(name).arg("self").returns(hint).qualname(c.qualname() + "." + name).module(pa::module_name);
    c.namespace_dict()[name] = py::module_::import("builtins").attr("property")(hlv::make_function(std::move(fn), std::move(get)));
}

void add_handle(hlv::ClassBuilder& c) {
    c.method(method("__init__").arg("node", "CloudNode").arg("worker", "'Worker'"), pa::init);
    // Returns the instance itself, so `with Process(...) as p` binds p to the handle that was just
    // built.
    c.method(method("__enter__"), [](Args& a) -> py::object { return a[0]; });
    // `with` passes the exception type, value and traceback, which var_args gathers. Python drops
    // the exception when `__exit__` returns a true value, so the result of the bound function
    // matters.
    c.method(method("__exit__").var_args("args"), pa::kill_default);
    // Python also runs `__del__` on an object whose `__init__` raised, so the bound function can
    // meet a handle without its attributes.
    c.method(method("__del__"), pa::release);
    c.method(method("get_csv_header").returns("str"), pa::csv_header);
    c.method(method("__str__").returns("str"), pa::listing_row);
    c.method(method("__repr__"), pa::listing_lines);
    typed_property(c, "proc_id", "int", pa::proc_id);
    typed_property(c, "os_pid", "int", pa::os_pid);
    typed_property(c, "conn_conf", "ConnConf | None", pa::conn_conf);
    typed_property(c, "conn_info", "str", pa::conn_info);
    typed_property(c, "worker_name", "str", pa::worker_name);
}

void add_steps_and_state(hlv::ClassBuilder& c) {
    c.method(method("_refresh_node_sheetdoc_state").arg("wait_for_free_sec", py::float_(600.0), "float"),
             pa::refresh_node_sheetdoc_state);
    // run_recorded_steps calls this method with record_step false. With the default, replaying
    // three steps would append them again and leave six in the list.
    c.method(method("run_step").arg("step", "Step").arg("record_step", py::bool_(true)), pa::run_step);
    // A static method has no `self`, so its first declared argument is a[0]; get_eng reads the
    // data frame there.
    c.static_method(Fn("get_eng").arg("df").returns("HLVEng"), pa::get_eng);
    c.method(method("show_recorded_steps"), pa::show_recorded_steps);
    // The numbers arrive as one tuple in a[1]. On four recorded steps, `delete_recorded_steps(1,
    // 3)` keeps the second and fourth; a call without numbers keeps them all.
    c.method(method("delete_recorded_steps").var_args("args"), pa::delete_recorded_steps);
    // Resetting puts a new Worksheet on the manager, so the activity log held by the old worksheet
    // goes together with its steps.
    c.method(method("reset_recorded_steps"), pa::reset_recorded_steps);
    c.method(method("run_recorded_steps"), pa::run_recorded_steps);
    // The defaults TOP and 1000 are also written out in save_sheetdoc_doc, so a change to either
    // has to be made in both places.
    c.method(method("save_sheetdoc")
                 .arg("file_path", "str")
                 .arg("sampling_method", py::str("TOP"), "Optional[str]")
                 .arg("sample_size", py::int_(1000), "Optional[int]")
                 .doc(save_sheetdoc_doc),
             pa::save_sheetdoc);
    c.method(method("get_sheetdoc_activity_log").returns("str"), pa::activity_log);
    // The flag is handed on to show_issues, which raises after logging when it is true and issues
    // are held. Pass False to read the log without an exception.
    c.method(method("show_logs").arg("raise_error_on_issues", py::bool_(true)), pa::show_logs);
    c.method(method("show_issues").arg("raise_error_on_issues", py::bool_(true)), pa::show_issues);
}

void add_identity_and_data(hlv::ClassBuilder& c) {
    c.static_method(Fn("is_local_halvora_svc_active").returns("bool"), pa::is_local_svc_active);
    typed_property(c, "my_k8s_worker", "LocalCloudNode | K8sCloudNode", pa::my_k8s_worker);
    typed_property(c, "my_k8s_region", "K8sRegion", pa::my_k8s_region);
    c.method(method("get_model_api_session_token").arg("api_url", "str").arg("for_upload", py::bool_(false)).returns("str | None"),
             pa::model_api_session_token);
    c.method(method("_load_from_node")
                 .arg("conn_conf", "Optional[ConnConf]")
                 .arg("node_eng_conf", py::none(), "Optional[EngConf]")
                 .arg("encoding", py::str("utf-8"), "Optional[str]")
                 .arg("estimated_row_count", py::int_(0))
                 .arg("pool", py::bool_(true)),
             pa::load_from_node);
    c.method(method("_save_on_node").arg("conn_conf", "ConnConf"), pa::save_on_node);
    // Static as well: the name or sub-path is a[0], not a[1].
    c.static_method(Fn("get_file_path_in_caller_stack").arg("file_name_or_sub_path", "Optional[str]").returns("str"),
                    pa::file_path_in_caller_stack);
    c.method(method("show_head").doc(show_head_doc), pa::show_head);
    c.method(method("load").arg("conn_conf", "dict | str | ConnConf").arg("engine", py::str("AUTO")).doc(load_doc), pa::load);
    c.method(method("save").arg("connection", "dict | str").arg("timeout_min", py::int_(600)), pa::save);
}

void add_code_models_and_life(hlv::ClassBuilder& c) {
    c.method(method("run_custom_code").arg("custom_function"), pa::run_custom_code);
    c.method(method("_load_snippet").arg("snippet_name", "str").returns("Tuple['SnippetMeta', str]"), pa::load_snippet);
    c.method(method("run_snippet").arg("snippet_name", "str").var_kwargs("kwargs"), pa::run_snippet);
    c.method(method("run_custom_sql").arg("custom_sql", "str").arg("sql_table_name", "str"), pa::run_custom_sql);
    c.static_method(Fn("_get_custom_function_code").arg("custom_function").returns("str"), pa::custom_function_code);
    c.method(method("build_model").arg("model_config", "dict | str").arg("timeout_min", py::int_(300)).returns("Optional[ModelConfig]"),
             pa::build_model);
    c.method(method("register_model"), pa::register_model);
    c.method(method("find_model").arg("model_text", "str").returns("Optional[ModelSearchResults]"), pa::find_model);
    // None is a single immutable object, so one handle can serve as the default of every optional
    // argument below.
    py::object none = py::none();
    c.method(method("predict")
                 .arg("api_url", "str")
                 .arg("api_token", none, "str | None")
                 .arg("column_names", none, "list[str] | None")
                 .arg("new_column_name", none, "str | None")
                 .arg("ground_truth_col", none, "str | None")
                 .arg("model_id", none, "int | None")
                 .arg("batch_size", none, "int | None")
                 .arg("compression_algo", none, "str | None"),
             pa::predict);
    // Every argument but `self` has a default, so the method can be called with none at all.
    c.method(method("predict_with_offline_model")
                 .arg("column_names", none, "Optional[List[str]]")
                 .arg("new_column_name", none, "Optional[str]")
                 .arg("future_horizon", none, "Optional[int]")
                 .arg("mlflow_model_uri", none, "Optional[str]")
                 .arg("model_conf_path", none, "Optional[str]")
                 .arg("model_conf", none, "Optional[str]")
                 .arg("problem_type", none, "Optional[str]"),
             pa::predict_with_offline_model);
    c.method(method("join")
                 .arg("conn_conf", "str | dict")
                 .arg("left_key_col_name", "str")
                 .arg("right_key_col_name", "str")
                 .arg("right_sheetdoc_name", none)
                 .arg("join_technique", py::str("Left"))
                 .arg("suffix_for_overlap", py::str("_right"))
                 .arg("summary_column", py::bool_(false)),
             pa::join);
    c.method(method("_get_df_from_node").returns("pd.DataFrame"), pa::df_from_node);
    c.method(method("wait_until_done").arg("timeout_min", py::int_(600)), pa::wait_until_done);
    c.method(method("get_df_copy").arg("timeout_min", py::int_(600)).returns("pd.DataFrame"), pa::df_copy);
    c.method(method("kill").arg("kill_async", py::bool_(false)), pa::kill);
    c.method(method("_start_heartbeat"), pa::start_heartbeat);
    c.method(method("_heartbeat"), pa::heartbeat);
}

// The neighbours load with the module; their names are read at each call, so
// that callers and tests may replace a module attribute.
void load_neighbours() {
    // Only the import itself matters here, since sys.modules keeps the loaded module and the
    // returned handle is dropped. The first neighbour that fails to import ends the loop, and its
    // error becomes the import error of this module.
    for (const char* name : {"wire_base", "wire_messages", "node_api", "cloud_model", "core_types", "log_setup",
                             "steps", "node_socket", "wire_protocol", "sheetdoc", "sheetmgr", "util", "exceptions"})
        py::module_::import((std::string("halvoracore.") + name).c_str());
}

}  // namespace

// Loads the neighbours, fills the class group by group and builds it, then sets up the heartbeat
// bookkeeping. The order of the add_ calls is the order of the members in the class, which is why
// the column operations come between the data and code groups.
PYBIND11_MODULE(process_api, m) {
    load_neighbours();
    hlv::ClassBuilder c(m, "Process");
    // A class attribute, so handles share one logger; log() reads it through the instance as
    // `self.logger`.
    c.attr("logger", hlv::get_logger("SDK"));
    add_handle(c);
    add_steps_and_state(c);
    add_identity_and_data(c);
    pa::add_column_operations(c);
    add_code_models_and_life(c);
    c.build();
    // The handles whose heartbeat thread was started, ended at exit.
    m.attr("_running_heartbeats") = py::module_::import("weakref").attr("WeakSet")();
    // The set above holds its handles weakly, so being listed does not keep a handle alive. atexit
    // runs the latest registration first, so this hook runs before any that a neighbour registered
    // while loading.
    py::module_::import("atexit").attr("register")(
        hlv::make_function(Fn("_end_heartbeats").module(pa::module_name), pa::end_heartbeats));
}
