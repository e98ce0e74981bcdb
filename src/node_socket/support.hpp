// What every part of the worker client shares: the neighbouring modules it
// reaches by import, the skip list of the request log, and debug lines on
// the client's class logger.
#pragma once
#include "common/callable.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"

namespace hlv::node_socket {

inline constexpr const char* module_name = "halvoracore.node_socket";

py::object core_def();
py::object op_result_type();
py::object api_footer();

// A new success result, as the primitive gives for a reply without one.
py::object success_result();
bool is_success(py::handle op_result);

// Whether the request's name is one whose traffic stays out of the log.
bool skips_logging(py::handle request);

void debug(py::handle self, const std::string& text);
// A debug record carrying the exception being handled and its trace.
void debug_with_trace(py::handle self, const std::string& text);

std::string text_of(py::handle obj);

// Python truth of any object.
bool truthy(py::handle obj);

}  // namespace hlv::node_socket
