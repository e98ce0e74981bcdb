// halvoracore.worker_pool: `Worker`, `WorkerSize` and `WorkerImage`.
#pragma once
#include "common/callable.hpp"
#include "common/errors.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"

namespace hlv::worker_pool {

namespace py = pybind11;

inline constexpr const char* module_name = "halvoracore.worker_pool";
inline constexpr const char* terminated_text = "This worker is terminated. Please create a new worker.";

bool truthy(py::handle value);
std::string text(py::handle value);
py::object package_attr(const char* module, const char* name);
// The worker API manager, imported at the call: it lands after this module.
py::object node_api();

Fn method(const char* name);
void typed_property(ClassBuilder& c, const char* name, const char* hint, Impl get);
// `self.logger.<level>(line)`.
void log(py::handle self, const char* level, const std::string& line);

// The row of `values` as CSV text on one line, and the one-line-per-column form.
py::object csv_row(const py::list& values);
py::object per_column(py::handle self, const char* header, const char* class_name);

// Refuses with ConnectionError when the worker is terminating.
void refuse_if_terminating(py::handle self);
py::object node_of(py::handle self);

void bind_views(py::module_& m);
void add_handle(ClassBuilder& c);
void add_lifecycle(ClassBuilder& c);
void add_transfers(ClassBuilder& c);
void add_tasks(ClassBuilder& c);
void add_processes(ClassBuilder& c);
void add_browser(ClassBuilder& c);

}  // namespace hlv::worker_pool
