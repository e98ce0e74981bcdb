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

// The one-line-per-column form of a list view whose row is str(self).
py::object list_view(py::handle self, const char* header, const char* class_name);
// The attributes of `self` as one CSV row; the one at `free_text_at` has its commas blanked.
py::object attribute_row(py::handle self, std::initializer_list<const char*> names,
                         std::size_t free_text_at = static_cast<std::size_t>(-1));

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
