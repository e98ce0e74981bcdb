// The worker's worksheet state (busy flag, steps, issues of asynchronous
// operations) and the local activity log and issues shown to the user.
#include "process_api/process.hpp"

namespace hlv::process_api {

// Asks the worker for its worksheet state, makes its steps the local ones, collects new issues and
// returns the busy value as the reply gave it. The success check comes before any local change, so
// a failed reply leaves the steps and issues as they were.
py::object refresh_node_sheetdoc_state(Args& a) {
    py::object self = a[0];
    py::object request = wire("GetSheetdocStateRequest")(**kw({{"wait_for_free_sec", a[1]}}));
    py::object mgr = manager(self);
    py::object reply =
        node_api().attr("get_response")(**kw({{"node_socket", mgr.attr("node_socket")}, {"request", request}}));
    py::object result = reply.attr("op_result");
    check(!result.is_none(), "");
    if (!truthy(result.attr("success")))
        raise_text(PyExc_SystemError, py::str("Could not load state from Worker. ") + text(result.attr("msg")) +
                                          py::str(" ") + text(result.attr("details")));
    py::object busy = reply.attr("busy");
    py::object dicts = reply.attr("step_dict_list");
    // A reply without a step list counts as an empty one, so update_steps is called either way.
    py::object steps = dicts.is_none() ? py::object(py::list()) : mgr.attr("get_steps_from_dict")(dicts);
    manager(self).attr("update_steps")(**kw({{"new_step_list", steps}}));
    py::object issues = reply.attr("async_op_issues_json_list");
    if (!issues.is_none()) {
        py::object from_json = package_attr("core_types", "OPResult").attr("from_json");
        py::object issue_list = self.attr("async_op_issue_list");
        // Issues are added to those already held, so show_issues also lists the ones from earlier
        // refreshes.
        for (py::handle issue : issues) issue_list.attr("append")(from_json(issue));
    }
    return busy;
}

py::object activity_log(Args& a) {
    // The first argument is a backslash followed by the letter n, two characters; each such pair
    // becomes a real line break.
    return worksheet(a[0]).attr("get_activity_text")().attr("replace")("\\n", "\n");
}

py::object show_logs(Args& a) {
    py::object self = a[0];
    py::object doc = worksheet(self);
    log(self, "info", py::str("Displaying worker activity"));
    py::object states = package_attr("sheetdoc", "ActivityState");
    for (py::handle entry : doc.attr("activity_log_list")) {
        py::object line = text(entry.attr("activity_text")) + py::str(" (") + text(entry.attr("log_time")) + py::str(")");
        py::object state = entry.attr("activity_state");
        // An activity still in progress is logged as an error with a prefix, and any state not
        // named here also falls to the error level.
        if (state.equal(states.attr("SUCCESSFUL"))) log(self, "info", line);
        else if (state.equal(states.attr("WARNING"))) log(self, "warning", line);
        else if (state.equal(states.attr("IN_PROGRESS"))) log(self, "error", py::str("Still in progress: ") + line);
        else log(self, "error", line);
    }
    // Called through the instance, so a replaced show_issues takes effect. It comes last because
    // it may raise, and by then the whole log has been shown.
    self.attr("show_issues")(a[1]);
    return py::none();
}

py::object show_issues(Args& a) {
    py::object self = a[0];
    py::object issues = self.attr("async_op_issue_list");
    if (py::len(issues) == 0) return py::none();
    log(self, "info", py::str("Showing issues:"));
    for (py::handle issue : issues) log(self, "error", issue.attr("msgs"));
    if (truthy(a[1])) {
        // Sets the exception class without a message; the details are in the error lines logged
        // just before.
        PyErr_SetNone(package_attr("exceptions", "ProcessExecutionError").ptr());
        throw py::error_already_set();
    }
    return py::none();
}

}  // namespace hlv::process_api
