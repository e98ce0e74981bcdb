// halvoracore.process_api: `Process`, the notebook handle of one worker process.
// Each file holds the operations of one concern; module.cpp binds them in
// the class's order.
#pragma once
#include "common/callable.hpp"
#include "common/errors.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"

namespace hlv::process_api {

namespace py = pybind11;

inline constexpr const char* module_name = "halvoracore.process_api";

// --- support.cpp
bool truthy(py::handle value);
py::str text(py::handle value);
py::object package_attr(const char* module, const char* name);
// The worker API manager and the message models, looked up at each call.
py::object node_api();
py::object wire(const char* name);
py::object core_def(const char* name);
// `Step(StepType.<type>, params)`.
py::object make_step(const char* type, const py::dict& params);
py::object param_key(const char* name);
// `assert self.sheetmgr` (a bare assertion); the manager.
py::object manager(py::handle self);
// `assert self.sheetmgr.sheetdoc`; the worksheet.
py::object worksheet(py::handle self);
// Standard base64 of the UTF-8 bytes of `value`, as text.
py::str base64_text(py::handle value);
// A text read as JSON (text or file) by the outside loader; anything else as it is.
py::object json_value(py::handle value);
bool is_dict(py::handle value);
void log(py::handle self, const char* level, py::handle line);
[[noreturn]] void raise_text(py::handle type, py::handle message);
// `kwargs` for one keyword call.
py::dict kw(std::initializer_list<std::pair<const char*, py::object>> items);

// --- handle.cpp (the handle itself, listing, properties)
py::object init(Args& a);
py::object kill_default(Args& a);
py::object csv_header(Args& a);
py::object listing_row(Args& a);
py::object listing_lines(Args& a);
py::object proc_id(Args& a);
py::object os_pid(Args& a);
py::object conn_conf(Args& a);
py::object conn_info(Args& a);
py::object worker_name(Args& a);

// --- steps.cpp
py::object run_step(Args& a);
py::object get_eng(Args& a);
py::object show_recorded_steps(Args& a);
py::object delete_recorded_steps(Args& a);
py::object reset_recorded_steps(Args& a);
py::object run_recorded_steps(Args& a);

// --- step_sync.cpp
// Notes a failed run whose reply left open whether the worker ran it.
void note_unsettled_run(py::handle self, py::handle step, py::handle result);
// Settles a noted run before the next one: the worker's steps then stand
// locally.  True when `step` repeats that run and the worker has run it.
bool settle_unsettled_run(py::handle self, py::handle step);

// --- state.cpp
py::object refresh_node_sheetdoc_state(Args& a);
py::object activity_log(Args& a);
py::object show_logs(Args& a);
py::object show_issues(Args& a);

// --- load_save.cpp
py::object save_sheetdoc(Args& a);
py::object load_from_node(Args& a);
py::object save_on_node(Args& a);
py::object show_head(Args& a);
py::object load(Args& a);
py::object save(Args& a);

// --- identity.cpp
py::object is_local_svc_active(Args& a);
py::object my_k8s_worker(Args& a);
py::object my_k8s_region(Args& a);
py::object model_api_session_token(Args& a);

// --- columns.cpp
void add_column_operations(ClassBuilder& c);

// --- code.cpp
py::object file_path_in_caller_stack(Args& a);
py::object run_custom_code(Args& a);
py::object load_snippet(Args& a);
py::object run_snippet(Args& a);
py::object run_custom_sql(Args& a);
py::object custom_function_code(Args& a);

// --- models.cpp
py::object build_model(Args& a);
py::object register_model(Args& a);
py::object find_model(Args& a);

// --- joins_predict.cpp
py::object predict(Args& a);
py::object predict_with_offline_model(Args& a);
py::object join(Args& a);

// --- fetch.cpp
py::object df_from_node(Args& a);
py::object wait_until_done(Args& a);
py::object df_copy(Args& a);

// --- lifecycle.cpp
py::object kill(Args& a);
// `__del__`.
py::object release(Args& a);
py::object start_heartbeat(Args& a);
// Registered with atexit when the module loads.
py::object end_heartbeats(Args& a);
py::object heartbeat(Args& a);

}  // namespace hlv::process_api
