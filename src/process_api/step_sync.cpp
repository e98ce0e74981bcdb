// Keeping the recorded steps in step with the worker's when a run's reply
// is lost.  Such a run may or may not have happened on the worker, so the
// handle notes it; before the next step it asks the worker for its steps,
// which then stand locally, and a retry of that very step that the worker
// has already run is not sent again.
#include "process_api/process.hpp"

namespace hlv::process_api {

namespace {

// The failure texts of the worker client for a run-steps exchange that broke
// off or came back without a result; every other failure is the worker's own.
bool outcome_unknown(py::handle result) {
    py::object msg = result.attr("msg");
    return PyUnicode_Check(msg.ptr()) && truthy(msg.attr("startswith")("Could not run RunSteps API ("));
}

// Steps in the JSON form the run-steps request carries, so that a step sent
// and the same step as the worker lists it compare equal.
py::list wire_forms(py::handle steps) {
    py::list dicts;
    for (py::handle step : steps) dicts.append(import_attr("builtins", "vars")(step));
    return wire("RunStepsRequest")(**kw({{"step_dict_list", dicts}})).attr("model_dump")()["step_dict_list"];
}

py::object wire_form(py::handle step) { return wire_forms(py::make_tuple(step))[py::size_t(0)]; }

// How many steps at the end of the list are the step of `form`.
long long trailing(const py::list& forms, py::handle form) {
    long long count = 0;
    for (Py_ssize_t i = static_cast<Py_ssize_t>(py::len(forms)) - 1; i >= 0 && py::object(forms[i]).equal(form); --i)
        ++count;
    return count;
}

py::list recorded_forms(py::handle self) { return wire_forms(worksheet(self).attr("step_list")); }

}  // namespace

void note_unsettled_run(py::handle self, py::handle step, py::handle result) {
    if (!outcome_unknown(result)) return;
    py::object form = wire_form(step);
    self.attr("_unsettled_run") = py::make_tuple(form, trailing(recorded_forms(self), form));
}

bool settle_unsettled_run(py::handle self, py::handle step) {
    if (py::object(self.attr("_unsettled_run")).is_none()) return false;
    self.attr("wait_until_done")();
    py::tuple pending = self.attr("_unsettled_run");
    self.attr("_unsettled_run") = py::none();
    py::object form = pending[0];
    bool ran = trailing(recorded_forms(self), form) > pending[1].cast<long long>();
    return ran && wire_form(step).equal(form);
}

}  // namespace hlv::process_api
