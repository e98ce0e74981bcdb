// Running one step on the worker and recording it, and the operations on the
// recorded steps: show, delete by number, reset and run again.
#include "process_api/process.hpp"

namespace hlv::process_api {

namespace {

py::str failure_text(py::handle result) {
    py::object msg = result.attr("msg"), details = result.attr("details");
    py::str err = msg.is_none() ? py::str("") : text(msg);
    if (!details.is_none() && !details.equal(py::str(""))) err = py::str(err + py::str("\n") + text(details));
    return py::str(py::str("Error occurred while running step: ") + err);
}

}  // namespace

py::object run_step(Args& a) {
    py::object self = a[0], step = a[1];
    py::object mgr = manager(self);
    if (settle_unsettled_run(self, step)) {
        mgr.attr("add_sys_log_success")(step.attr("get_friendly_name")());
        return py::none();
    }
    py::list one;
    one.append(step);
    py::object result = mgr.attr("run_step_list_on_node")(**kw({{"step_list", one}}));
    if (!truthy(result.attr("success"))) {
        note_unsettled_run(self, step, result);
        raise_text(PyExc_SystemError, failure_text(result));
    }
    if (truthy(a[2])) worksheet(self).attr("step_list").attr("append")(step);
    mgr.attr("add_sys_log_success")(step.attr("get_friendly_name")());
    return py::none();
}

py::object get_eng(Args& a) { return package_attr("core_types", "HLVEng").attr("get_eng")(a[0]); }

py::object show_recorded_steps(Args& a) {
    long number = 1;
    for (py::handle step : worksheet(a[0]).attr("step_list")) {
        print_out(std::to_string(number++) + ") " + text(step.attr("get_friendly_name")()).cast<std::string>());
    }
    return py::none();
}

// Numbers name positions before any deletion. The worksheet's own list is
// only read: the kept steps go into a new list, which replaces it once every
// position has been looked at, so an error changes nothing.
py::object delete_recorded_steps(Args& a) {
    py::object doc = worksheet(a[0]);
    py::list steps = py::list(doc.attr("step_list"));
    py::tuple numbers = a[1];
    py::object to_int = import_attr("builtins", "int");
    py::int_ count(py::len(steps));
    py::list kept;
    for (std::size_t i = 0; i < py::len(steps); ++i) {
        py::int_ position(i + 1);
        bool dropped = false;
        for (py::handle x : numbers) {
            py::object n = to_int(x);
            if (!n.equal(x) || n < py::int_(1) || n > count)
                raise_text(PyExc_AttributeError, py::str("Step number needs to be between 1 and ") + text(count));
            if (position.equal(x)) {
                dropped = true;
                break;
            }
        }
        if (!dropped) kept.append(steps[i]);
    }
    doc.attr("step_list") = kept;
    return py::none();
}

py::object reset_recorded_steps(Args& a) {
    manager(a[0]).attr("sheetdoc") = package_attr("sheetdoc", "Worksheet")();
    return py::none();
}

py::object run_recorded_steps(Args& a) {
    py::object self = a[0];
    for (py::handle step : py::list(worksheet(self).attr("step_list")))
        self.attr("run_step")(step, **kw({{"record_step", py::bool_(false)}}));
    return py::none();
}

}  // namespace hlv::process_api
