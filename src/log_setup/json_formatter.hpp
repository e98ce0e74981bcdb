// The JSON form of a log record: one object per record, on one line.
#pragma once
#include "common/callable.hpp"

namespace hlv::log_setup {

// `JsonFormatter.format(self, record)`.
py::object format_json_record(py::handle self, py::handle record);

}  // namespace hlv::log_setup
