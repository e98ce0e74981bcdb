// Running translated formulas: the formula step and the one-row preview.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

py::object step_run_formula(py::handle df, py::handle step);
py::object instant_eval(const std::string& formula, py::handle df, py::handle row_no);
py::object lambda_compiled(const std::string& eval_statement);

// `df[name] = values`.  pandas reads a frame held only by its caller and the
// assignment as chained assignment and warns; a Python caller's own frame
// would hold one more reference, and so does this.
void assign_column(py::handle df, py::handle name, py::handle values);

}  // namespace hlv::tableops
