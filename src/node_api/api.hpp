// APIManager, the client-side facade of the worker API, and WebsClientManager,
// the holder of one worker process.  Each file binds one family of
// operations; the helpers below are what the families share.
#pragma once
#include <string>

#include "common/callable.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"

namespace hlv::node_api {

namespace py = pybind11;
using namespace pybind11::literals;

inline constexpr const char* module_name = "halvoracore.node_api";

void bind_requests(ClassBuilder& c);     // requests.cpp: socket choice and the request wrappers
void bind_transfers(ClassBuilder& c);    // transfers.cpp: ping, logs, streams, uploads and downloads
void bind_lifecycle(ClassBuilder& c);    // lifecycle.cpp: launch, default template, start, stop, terminate
void bind_wait_ready(ClassBuilder& c);   // wait_ready.cpp: waiting for a new worker
void bind_processes(ClassBuilder& c);    // processes.cpp: creation, pool, kills
void bind_maintenance(ClassBuilder& c);  // maintenance.cpp: service restart and replication
void add_holder(py::module_& m);         // holder.cpp: WebsClientManager

// OPResult of core_types, and OPResult(success=True), optionally with a
// message; the error and warning forms.
py::object op_result_type();
py::object success(const char* msg = nullptr);
py::object error(const std::string& msg);
py::object warning(const std::string& msg);
// OPResult built inside a handler: the message plus the exception being handled.
py::object error_with_exception(const std::string& msg);

bool truthy(py::handle obj);
// Python's `a == b` and `a > b`.
bool equal(py::handle a, py::handle b);
bool greater(py::handle a, py::handle b);
std::string text_of(py::handle obj);
py::object core_def();

// A request or response model of `wire_messages`, looked up at call time.
py::object wire_message(const char* name);

// WebSocketClient of `node_socket`, looked up at call time.
py::object web_socket_client();

// node_api_glbl, as callers outside the class reach the manager.
py::object node_api_glbl();

// Seconds on the monotonic clock and time.sleep, looked up at call time
// (tests run a fake clock).
double monotonic();
void sleep_for(double seconds);

// Starts a daemon thread on `target(*args)`; nothing keeps or joins it.
void start_thread(py::handle target, py::list args);

// Lines on `logger`; `trace` attaches the exception being handled.
void log_debug(py::handle logger, const std::string& text);
void log_info(py::handle logger, const std::string& text);
void log_warning(py::handle logger, const std::string& text);
void log_error(py::handle logger, const std::string& text, bool trace = false);

}  // namespace hlv::node_api
