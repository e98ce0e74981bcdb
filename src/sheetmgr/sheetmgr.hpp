// sheetmgr: the worksheet manager, one controller per worksheet.  Every
// operation takes the manager as `self`; the state lives in its attributes.
#pragma once
#include <string>

#include "common/callable.hpp"
#include "common/errors.hpp"
#include "common/pch.hpp"

namespace hlv::sheetmgr {

namespace py = pybind11;

// -- support ---------------------------------------------------------------
py::object op_result(const py::dict& kw);
py::object ok_result(py::handle msg = py::none());
// An error result built while an exception is handled: msg, type, text, trace.
py::object exc_result(const std::string& msg);
py::object step_type(const char* name);
py::object step_param(const char* name);
py::object core_def(const char* name);
py::object node_api();
py::object logger();
std::string text(py::handle value);
// Python truth of any value.
inline bool truth(py::handle value) {
    int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}
// `self.sheetdoc`, asserted present (bare assertion).
py::object sheet(py::handle self);
py::object seconds_text(py::handle self);
// The step's parameter `key`, or None.
py::object param(py::handle step, const char* key);
bool has_param(py::handle step, const char* key);

// Runs `body`; an Exception (or, with `all`, any BaseException) becomes the
// error result `msg` with the caught error attached, logged at `level` first.
template <class Body>
py::object guarded(const std::string& msg, const char* level, bool all, Body body) {
    try {
        return body();
    } catch (py::error_already_set& e) {
        if (!all && !e.matches(PyExc_Exception)) throw;
        hlv::HandledException scope(e);
        py::dict kw;
        kw["exc_info"] = true;
        logger().attr(level)(msg, **kw);
        return exc_result(msg);
    }
}

// -- activity log and results ------------------------------------------------
void init(py::handle self, py::handle sheetdoc, py::handle node, py::handle running_on_node,
          py::handle sampling_settings);
py::object create_worksheet();
py::object current_username();
void add_entry(py::handle self, const char* state, const char* type, py::handle text);
py::object finish(py::handle self, bool ok, py::handle msg, py::handle details);
bool has_others_comment(py::handle self);

// -- steps -----------------------------------------------------------------
py::tuple handle_auth(py::handle step);
py::object run_step(py::handle self, py::handle step, py::handle dpc, py::handle record_step);
py::list run_step_list(py::handle self, py::handle steps, py::handle dpc, py::handle reset, py::handle record_step);
py::object upload_model_files(py::handle self, py::handle model_conf_path);
py::object run_step_list_on_node(py::handle self, py::handle steps, py::handle reset);

// -- column values and statistics ------------------------------------------------
py::object unique_values(py::handle self, py::handle col, py::handle rows);
py::object unique_values_count(py::handle self, py::handle col);
py::object col_stats(py::handle self, py::handle col);

// -- loading and the worker process ---------------------------------------------
py::object load(py::handle self, py::handle conn_conf, py::handle eng_conf, py::handle encoding,
                py::handle estimated_row_count, py::handle pool);
bool is_hlv_file(py::handle conn_conf);
py::object load_from_local(py::handle self, py::handle step, py::handle encoding, py::handle estimated_row_count);
py::object load_from_node(py::handle self, py::handle step, py::handle pool);
py::object create_node_socket(py::handle self, py::handle pool);
void append_latency_log(py::handle self, py::handle socket);

// -- column view and state -----------------------------------------------------
void reset_col_view(py::handle self);
void refresh_col_view(py::handle self);
void reorder_col_view(py::handle self);
void reset_steps(py::handle self);
void load_df(py::handle self, py::handle df, py::handle load_step);
void update_df(py::handle self, py::handle df, py::handle df_meta);
void update_df_meta_total_rows(py::handle self);
void update_steps(py::handle self, py::handle steps);
py::list steps_dict(py::handle self);
py::list steps_from_dict(py::handle dicts);

// -- exports ---------------------------------------------------------------
py::object export_to_xl(py::handle self, py::handle path, py::handle method, py::handle size, py::handle prep);
py::object export_text(py::handle self, py::handle path, bool csv);
py::object create_profile(py::handle socket, py::handle uuid, py::handle title, py::handle compare);

// -- Excel recipes -------------------------------------------------------------
py::tuple import_from_xl(py::handle self, py::handle path);
py::tuple process_dp_commands(py::handle content);

// -- worksheet files ---------------------------------------------------------
std::string mirror_path(py::handle folder, py::handle node, py::handle worker_path);
py::object save_sheetdoc(py::handle self, py::handle dest, py::handle include_data);
py::object save_to_local_path(py::handle self, py::handle path, py::handle method, py::handle size,
                              py::handle include_data);
void replace_home_dir(py::handle self);
void filter_auth(py::handle self);
void migrate_steps(py::handle self);
py::object load_sheetdoc(py::handle self, py::handle source);

}  // namespace hlv::sheetmgr
