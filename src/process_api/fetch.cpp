// Waiting until the worker's worksheet is free, and fetching its frame.
#include "process_api/process.hpp"

namespace hlv::process_api {

namespace {

// Polls until the worker is no longer busy, then requests its data frame and stores it on the
// local worksheet. df_copy chains the two through the handle's own Python methods, waiting first
// so that the frame is requested only once the worker has been found free. The clock read here
// measures how long the wait has lasted.
double wall_clock() { return import_attr("time", "time")().cast<double>(); }

}  // namespace

// The time-out is tested only after a poll that found the worker busy, and
// after the pause: a free answer always ends the wait.
py::object wait_until_done(Args& a) {
    py::object self = a[0], timeout_min = a[1];
    double start = wall_clock();
    // The first refresh gets 3.0 and later ones 60.0; the log line reads the same variable to add
    // "still" from the second round on.
    double poll_wait = 3.0;
    // Multiplied as Python objects, so whole and fractional minutes both work; None raises a
    // TypeError before the first poll.
    py::object limit_sec = timeout_min * py::int_(60);
    while (true) {
        py::object busy = self.attr("_refresh_node_sheetdoc_state")(py::float_(poll_wait));
        double elapsed = wall_clock() - start;
        if (!truthy(busy)) return py::none();
        py::object minutes = import_attr("builtins", "round")(py::float_(elapsed / 60.0), 1);
        log(self, "info",
            py::str("Worker is ") + py::str(poll_wait > 3.0 ? "still " : "") + py::str("busy executing steps. \nTotal wait time is ") +
                text(minutes) + py::str(" minutes and will wait up to ") + text(timeout_min) + py::str("."));
        import_attr("time", "sleep")(3);
        // The comparison is strict and elapsed was taken before the pause: with a limit of 1
        // minute, 60.0 seconds goes round again and 60.1 raises.
        if (py::float_(elapsed) > limit_sec)
            raise_text(PyExc_TimeoutError, py::str("Timed out waiting for Worker to be free for ") + text(timeout_min) +
                                               py::str(" minutes. Please change timeout_min ot fix a potential issue"));
        poll_wait = 60.0;
    }
}

py::object df_from_node(Args& a) {
    py::object self = a[0];
    py::object request = wire("GetDFRequest")();
    py::object mgr = manager(self);
    py::tuple reply = node_api().attr("get_df")(**kw({{"node_socket", mgr.attr("node_socket")}, {"request", request}}));
    // Item 1 of the reply is not used here.
    py::object df = reply[0], result = reply[2];
    check(!df.is_none(), "Could not receive df from Worker");
    py::object doc = mgr.attr("sheetdoc");
    doc.attr("df") = df;
    if (!truthy(result.attr("success")))
        raise_text(PyExc_SystemError, py::str("Could not load dataframe from Worker. \n") + text(result.attr("msg")) +
                                          py::str(" ") + text(result.attr("details")));
    // Read back from the worksheet, so the caller gets what its df attribute yields after the
    // assignment.
    py::object kept = doc.attr("df");
    check(!kept.is_none(), "");
    return kept;
}

py::object df_copy(Args& a) {
    a[0].attr("wait_until_done")(a[1]);
    return a[0].attr("_get_df_from_node")();
}

}  // namespace hlv::process_api
