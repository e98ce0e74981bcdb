// sheetmgr: WorksheetManager, the controller of one worksheet.
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/sheetmgr.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace sm = hlv::sheetmgr;

namespace {

// Shared type label for string arguments and for the one string return declared below; it is
// passed to arg and returns as plain text.
constexpr const char* kText = "str";
constexpr const char* kResult = "OPResult";

// Starts the signature of an instance method with "self", so a[0] in its handler is the manager
// and declared arguments begin at a[1]. Static methods build Fn directly instead, and their a[0]
// is the first declared argument.
Fn method(const char* name) { return std::move(Fn(name).arg("self")); }

// Adapts a void call to a handler that has to hand back a Python object. An exception from body
// passes straight through, so None is returned only after the work has finished.
py::object none_after(const std::function<void()>& body) {
    body();
    return py::none();
}

// Argument positions follow the order of the arg calls, so adding or moving an argument here means
// renumbering the a[...] indexes in its handler.
void add_state_and_log(hlv::ClassBuilder& c) {
    c.method(method("__init__")
                 .arg("sheetdoc", py::none(), "Optional[Worksheet]")
                 .arg("node", py::none(), "Optional[CloudNode]")
                 .arg("running_on_node", py::bool_(false), "bool")
                 .arg("sampling_settings", py::none(), "Optional[SamplingSettings]"),
             [](Args& a) { return none_after([&] { sm::init(a[0], a[1], a[2], a[3], a[4]); }); });
    c.property("has_others_comment_in_activities",
               [](Args& a) -> py::object { return py::bool_(sm::has_others_comment(a[0])); });
    c.static_method(Fn("create_worksheet").returns("Worksheet"), [](Args&) { return sm::create_worksheet(); });
    // One row per logging method: its Python name, the name of its single argument, and the state
    // and type that are fixed for it.
    struct Entry {
        const char* name;
        const char* arg;
        const char* state;
        const char* type;
    };
    // The first two rows differ in name alone; both write a SUCCESSFUL entry of type SYS_LOG. For
    // example, add_sys_log_err("x") ends in add_entry(self, "ERROR", "SYS_LOG", "x").
    for (Entry e : {Entry{"add_sys_log_loading_success", "success_log_message", "SUCCESSFUL", "SYS_LOG"},
                    Entry{"add_sys_log_success", "success_log_message", "SUCCESSFUL", "SYS_LOG"},
                    Entry{"add_sys_log_err", "err_log_message", "ERROR", "SYS_LOG"},
                    Entry{"add_comment", "comment_text", "SUCCESSFUL", "COMMENT"}}) {
        // The row is captured by value because the handler runs long after the loop variable is
        // gone. The strings it points to are literals, so the copied pointers stay valid.
        c.method(method(e.name).arg(e.arg, kText).returns("None"),
                 [e](Args& a) { return none_after([&] { sm::add_entry(a[0], e.state, e.type, a[1]); }); });
    }
    // One loop registers a pair of methods over the same function: true becomes success, false
    // becomes error, and the flag reaches finish as its second argument.
    for (bool ok : {true, false}) {
        c.method(method(ok ? "success" : "error")
                     .arg("msg", py::none(), "Optional[str]")
                     .arg("details", py::none(), "Optional[str]")
                     .returns(kResult),
                 [ok](Args& a) { return sm::finish(a[0], ok, a[1], a[2]); });
    }
}

void add_steps(hlv::ClassBuilder& c) {
    // Static, so there is no manager to pass on: a[0] is the step itself.
    c.static_method(Fn("_handle_auth").arg("step", "Step").returns("Tuple[Step, OPResult]"),
                    [](Args& a) -> py::object { return sm::handle_auth(a[0]); });
    c.method(method("run_step").arg("step", "Step").arg("dpc", py::none()).arg("record_step", py::bool_(true), "bool")
                 .returns(kResult),
             [](Args& a) { return sm::run_step(a[0], a[1], a[2], a[3]); });
    // The handler passes arguments in declared order: a[1] the steps, a[2] dpc, a[3] reset_steps
    // and a[4] record_step. The two booleans have opposite defaults, so swapping them would go
    // unnoticed by the compiler.
    c.method(method("run_step_list")
                 .arg("step_list", "List[Step]")
                 .arg("dpc", py::none())
                 .arg("reset_steps", py::bool_(false), "bool")
                 .arg("record_step", py::bool_(true), "bool")
                 .returns("List[OPResult]"),
             [](Args& a) -> py::object { return sm::run_step_list(a[0], a[1], a[2], a[3], a[4]); });
    c.method(method("_upload_model_files").arg("model_conf_path", kText).returns(kResult),
             [](Args& a) { return sm::upload_model_files(a[0], a[1]); });
    c.method(method("run_step_list_on_node").arg("step_list", "List[Step]").arg("reset_steps", py::bool_(false), "bool")
                 .returns(kResult),
             [](Args& a) { return sm::run_step_list_on_node(a[0], a[1], a[2]); });
    // Forwards to the Python class, which is looked up when the method is called and not when this
    // module is imported.
    c.static_method(Fn("has_node_only_step").arg("step_list", "List[Step]").returns("bool"), [](Args& a) {
        return hlv::import_attr("halvoracore.tableops", "TableopsC").attr("has_node_only_step")(a[0]);
    });
    c.method(method("get_unique_values").arg("col_name", kText).arg("rows_to_return", "int"),
             [](Args& a) { return sm::unique_values(a[0], a[1], a[2]); });
    c.method(method("get_unique_values_count").arg("col_name", kText).returns("int"),
             [](Args& a) { return sm::unique_values_count(a[0], a[1]); });
    c.method(method("get_col_stats").arg("col_name", kText).returns("Optional[ColStats]"),
             [](Args& a) { return sm::col_stats(a[0], a[1]); });
}

void add_loading(hlv::ClassBuilder& c) {
    // Only conn_conf is required. The defaults are Python objects that reach the handler like
    // passed values, so load sees a[3] as "utf-8" and a[4] as 0 when the caller leaves them out.
    c.method(method("load")
                 .arg("conn_conf", "Optional[ConnConf]")
                 .arg("node_eng_conf", py::none(), "Optional[EngConf]")
                 .arg("encoding", py::str("utf-8"), "Optional[str]")
                 .arg("estimated_row_count", py::int_(0))
                 .arg("pool", py::bool_(true), "bool")
                 .returns(kResult),
             [](Args& a) { return sm::load(a[0], a[1], a[2], a[3], a[4], a[5]); });
    c.static_method(Fn("_conn_conf_is_hlv_file").arg("conn_conf", "ConnConf").returns("bool"),
                    [](Args& a) -> py::object { return py::bool_(sm::is_hlv_file(a[0])); });
    c.method(method("_load_from_node").arg("load_step", "Step").arg("pool", py::bool_(true), "bool").returns(kResult),
             [](Args& a) { return sm::load_from_node(a[0], a[1], a[2]); });
    // Also reached from C++ by its Python name: opening a worksheet from the worker calls it on
    // the manager without arguments, so pool must keep a default.
    c.method(method("_create_node_socket_if_needed").arg("pool", py::bool_(true), "bool").returns("Optional[OPResult]"),
             [](Args& a) { return sm::create_node_socket(a[0], a[1]); });
    c.method(method("_load_from_local").arg("load_step", "Step").arg("encoding", "Optional[str]").arg("estimated_row_count", "int")
                 .returns(kResult),
             [](Args& a) { return sm::load_from_local(a[0], a[1], a[2], a[3]); });
    c.method(method("_append_latency_activity_log").arg("node_socket", "WebSocketClient").returns("None"),
             [](Args& a) { return none_after([&] { sm::append_latency_log(a[0], a[1]); }); });
}

void add_view_and_state(hlv::ClassBuilder& c) {
    using Op = void (*)(py::handle);
    // A row for a method that takes nothing but the manager. Functions with further arguments do
    // not fit the Op pointer type and are registered one by one below.
    struct Plain {
        const char* name;
        Op op;
    };
    // The functions are stored as plain pointers, so each must keep the signature
    // void(py::handle).
    for (Plain p : {Plain{"reset_col_view_stat_list", sm::reset_col_view}, Plain{"refresh_col_view_stat", sm::refresh_col_view},
                    Plain{"reorder_col_view_index", sm::reorder_col_view}, Plain{"reset_steps", sm::reset_steps}}) {
        c.method(method(p.name).returns("None"), [p](Args& a) { return none_after([&] { p.op(a[0]); }); });
    }
    c.method(method("load_df").arg("df").arg("load_step", py::none(), "Optional[Step]").returns("None"),
             [](Args& a) { return none_after([&] { sm::load_df(a[0], a[1], a[2]); }); });
    c.method(method("update_df").arg("df", "pd.DataFrame").arg("df_meta", py::none(), "Optional[dict]").returns("None"),
             [](Args& a) { return none_after([&] { sm::update_df(a[0], a[1], a[2]); }); });
    // Registered under its own name because update_df_meta calls it through the object.
    c.method(method("_update_df_meta_total_rows").returns("None"),
             [](Args& a) { return none_after([&] { sm::update_df_meta_total_rows(a[0]); }); });
    // Goes through the Python attribute instead of calling the C++ function directly, so a
    // subclass that overrides _update_df_meta_total_rows is respected.
    c.method(method("update_df_meta").returns("None"), [](Args& a) {
        a[0].attr("_update_df_meta_total_rows")();
        return py::none();
    });
    c.method(method("update_steps").arg("new_step_list", "List[Step]").returns("None"),
             [](Args& a) { return none_after([&] { sm::update_steps(a[0], a[1]); }); });
    c.method(method("get_steps_dict").returns("List[dict]"), [](Args& a) -> py::object { return sm::steps_dict(a[0]); });
    // An instance method by signature only: the handler passes a[1], the list of dicts, and does
    // not use the manager.
    c.method(method("get_steps_from_dict").arg("step_dict_list", "List[dict]").returns("List[Step]"),
             [](Args& a) -> py::object { return sm::steps_from_dict(a[1]); });
}

void add_exports(hlv::ClassBuilder& c) {
    c.method(method("export_to_xl")
                 .arg("export_file_path", kText)
                 .arg("sampling_method", py::str("ALL"), "Optional[str]")
                 .arg("sample_size", py::int_(50000), "Optional[int]")
                 .arg("for_xl_prep", py::bool_(true), "bool")
                 .returns(kResult),
             [](Args& a) { return sm::export_to_xl(a[0], a[1], a[2], a[3], a[4]); });
    // The last argument of export_text picks the format: true for CSV here, false for JSON in the
    // next method.
    c.method(method("export_to_csv").arg("file_path", kText).returns(kResult),
             [](Args& a) { return sm::export_text(a[0], a[1], true); });
    c.method(method("export_to_json").arg("file_path", kText).returns(kResult),
             [](Args& a) { return sm::export_text(a[0], a[1], false); });
    // The tuple holds recipe text, warnings and result. When the worker reports failure the first
    // two are None, so callers should look at the result first.
    c.method(method("import_from_xl").arg("import_file_path", kText).returns("Tuple[Optional[str], Optional[str], OPResult]"),
             [](Args& a) -> py::object { return sm::import_from_xl(a[0], a[1]); });
    // Static because parsing needs only the text: a[0] is the recipe, and the steps come back to
    // the caller without being run or added to a worksheet.
    c.static_method(Fn("process_dp_commands").arg("dp_content", kText).returns("Tuple[List[Step], str]"),
                    [](Args& a) -> py::object { return sm::process_dp_commands(a[0]); });
    // The manager in a[0] is not passed on; the profile request is built from the four declared
    // arguments alone.
    c.method(method("create_profile")
                 .arg("node_socket", "WebSocketClient")
                 .arg("profile_uuid", kText)
                 .arg("profile_title", kText)
                 .arg("compare_to_original", py::bool_(false), "bool")
                 .returns(kResult),
             [](Args& a) { return sm::create_profile(a[1], a[2], a[3], a[4]); });
}

void add_files(hlv::ClassBuilder& c) {
    // Called by its Python name at the start of a local save, as is _filter_auth_from_steps, so
    // renaming either one here breaks saving.
    c.method(method("_replace_home_dir").returns("None"), [](Args& a) { return none_after([&] { sm::replace_home_dir(a[0]); }); });
    c.method(method("save_sheetdoc").arg("dest_conn_conf", "ConnConf").arg("include_data", py::bool_(true), "bool").returns(kResult),
             [](Args& a) { return sm::save_sheetdoc(a[0], a[1], a[2]); });
    c.method(method("_filter_auth_from_steps").returns("None"), [](Args& a) { return none_after([&] { sm::filter_auth(a[0]); }); });
    // save_sheetdoc calls this with keyword arguments, so the names file_path, sampling_method,
    // sample_size and include_data are part of the contract between the two.
    c.method(method("save_sheetdoc_to_local_path")
                 .arg("file_path", kText)
                 .arg("sampling_method", py::none(), "Optional[str]")
                 .arg("sample_size", py::none(), "Optional[int]")
                 .arg("include_data", py::bool_(true), "bool")
                 .returns(kResult),
             [](Args& a) { return sm::save_to_local_path(a[0], a[1], a[2], a[3], a[4]); });
    // Opening a worksheet calls this on the manager once the new worksheet is in place; an error
    // raised by an override makes the load fall back to the previous worksheet.
    c.method(method("clean_and_migrate_steps").returns("None"), [](Args& a) { return none_after([&] { sm::migrate_steps(a[0]); }); });
    c.method(method("load_sheetdoc").arg("source_conn_conf", "ConnConf").returns(kResult),
             [](Args& a) { return sm::load_sheetdoc(a[0], a[1]); });
    // The name comes from the manager's tab_name, with "Sheet" handed over as default_name. The
    // dict is needed to pass that as a keyword argument.
    c.method(method("get_code_friendly_sheetdoc_name").returns(kText), [](Args& a) {
        py::dict kw;
        kw["default_name"] = "Sheet";
        return hlv::import_attr("halvoracore.util", "PythonModuleNameValidator")
            .attr("get_clean_module_name")(a[0].attr("tab_name"), **kw);
    });
    c.method(method("delete").returns("None"), [](Args& a) {
        sm::sheet(a[0]).attr("delete")();
        return py::none();
    });
    // A property that does not depend on the instance, so the handler leaves its argument unnamed.
    c.property("_current_username", [](Args&) { return sm::current_username(); });
}

}  // namespace

// The import comes first, so a failure there stops this module from loading before the class is
// set up. The six add functions then fill one builder, and build comes last, once the members have
// been added.
PYBIND11_MODULE(sheetmgr, m) {
    py::module_::import("halvoracore.sheetdoc");
    hlv::ClassBuilder c(m, "WorksheetManager");
    c.attr("logger", hlv::get_logger("CORE"));
    add_state_and_log(c);
    add_steps(c);
    add_loading(c);
    add_view_and_state(c);
    add_exports(c);
    add_files(c);
    c.build();
}
