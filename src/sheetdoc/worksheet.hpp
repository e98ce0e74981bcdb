// The `Worksheet` record: fields, load step and its connection, busy flag.
#pragma once
#include "common/pyclass.hpp"

namespace hlv::sheetdoc {

// The first step when it is a LOAD step, else None.
py::object load_step_of(py::handle worksheet);

// The load step's CONN_CONF as a ConnConf, else None.
py::object load_step_conn_conf(py::handle worksheet);

// Replaces the load step's CONN_CONF by its copy without secrets.
void secure_load_step(py::handle worksheet);

// The worksheet JSON side: rebuild, trimmed copy, converter, step dictionaries.
void add_json_ops(ClassBuilder& c);

// Operations on the data, views, activity text and code review.
void add_data_ops(ClassBuilder& c);

py::object make_worksheet(py::module_ m);

}  // namespace hlv::sheetdoc
