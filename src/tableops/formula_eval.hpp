// Running translated formulas: the formula step and the one-row preview.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// The clock of one formula run (a step, a preview, a lazy engine's
// partition): for its lifetime every TODAY() and NOW() reads the one reading,
// taken when the run begins or handed over from the run that shipped it.
// A run whose formula calls neither takes no reading: its reading is None.
class RunClock {
public:
    explicit RunClock(bool reads);
    explicit RunClock(py::object reading);
    ~RunClock();
    RunClock(const RunClock&) = delete;
    RunClock& operator=(const RunClock&) = delete;
    const py::object& reading() const { return reading_; }
    // The reading of the run under way, else the clock now.
    static py::object current();

private:
    void set(py::object reading);

    py::object reading_ = py::none(), token_;
};

py::object step_run_formula(py::handle df, py::handle step);
py::object instant_eval(const std::string& formula, py::handle df, py::handle row_no);
py::object lambda_compiled(const std::string& eval_statement);

// `df[name] = values`.  pandas reads a frame held only by its caller and the
// assignment as chained assignment and warns; a Python caller's own frame
// would hold one more reference, and so does this.
void assign_column(py::handle df, py::handle name, py::handle values);

}  // namespace hlv::tableops
