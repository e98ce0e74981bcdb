// The end of a handle (kill) and its keep-alive (the heartbeat thread).
#include "process_api/process.hpp"

namespace hlv::process_api {

namespace {

constexpr const char* thread_attr = "_heart_beat_thread";

py::str proc_text(py::handle self) { return text(self.attr("proc_id")); }

void warn(py::handle self, py::handle line, bool with_trace = false) {
    if (with_trace) self.attr("logger").attr("warning")(line, **kw({{"exc_info", py::bool_(true)}}));
    else self.attr("logger").attr("warning")(line);
}

void ask_worker_to_end(py::handle self, py::handle mgr, py::handle kill_async) {
    try {
        py::object result = node_api().attr("kill_process")(**kw({{"node", mgr.attr("node")},
                                                                  {"process_id", mgr.attr("node_socket").attr("process_id")},
                                                                  {"kill_async", py::reinterpret_borrow<py::object>(kill_async)}}));
        if (truthy(result.attr("success")))
            log(self, "info", py::str("Killed worker process id: ") + proc_text(self) + py::str(" (OS pid: ") +
                                  text(self.attr("os_pid")) + py::str(")"));
        else
            warn(self, py::str("Could not kill worker process id: ") + proc_text(self) + py::str(". ") + text(result.attr("msgs")));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        HandledException handled(e);
        warn(self, py::str("Could not kill worker process id: ") + proc_text(self), true);
    }
}

// One cycle after the sleep: true when it counts as a success or was
// skipped, false when it failed.  A socket busy with another exchange, or one
// that carried a message within the period, needs no heartbeat.
bool beat(py::handle self, py::handle request, double period) {
    py::object socket = self.attr("sheetmgr").attr("node_socket");
    if (socket.is_none()) return false;  // "Could not get a web socket client"
    py::object lock = socket.attr("exchange_lock");
    if (!truthy(lock.attr("acquire")(py::bool_(false)))) return true;
    struct Release {
        py::object lock;
        ~Release() {
            try {
                lock.attr("release")();
            } catch (py::error_already_set& e) {
                e.discard_as_unraisable("releasing the exchange lock");
            }
        }
    } release{lock};
    py::object idle = import_attr("datetime", "datetime").attr("now")() - socket.attr("last_request_time");
    if (idle.attr("total_seconds")().cast<double>() < period) return true;
    py::object reply = node_api().attr("get_response")(**kw({{"node_socket", socket}, {"request", py::reinterpret_borrow<py::object>(request)}}));
    py::object result = reply.attr("op_result");
    if (!result.is_none() && truthy(result.attr("success"))) self.attr("_heart_beat_failure_count") = py::int_(0);
    else return false;
    return true;
}

}  // namespace

py::object kill(Args& a) {
    py::object self = a[0];
    if (!truthy(self.attr("alive"))) {
        log(self, "info", py::str("Process is already dead"));
        return py::none();
    }
    py::object mgr = self.attr("sheetmgr");
    if (!mgr.is_none() && !mgr.attr("node").is_none() && !mgr.attr("node_socket").is_none())
        ask_worker_to_end(self, mgr, a[1]);
    else
        warn(self, py::str("Could not kill worker process id: ") + proc_text(self) + py::str(". Have missing params"));
    self.attr("alive") = py::bool_(false);
    self.attr("worker").attr("remove_proc_from_cache")(self.attr("proc_id"));
    return py::none();
}

// A daemon thread, so that a notebook or script ends without waiting for it;
// a handle loaded again while its heartbeat runs keeps that one heartbeat.
py::object start_heartbeat(Args& a) {
    py::object self = a[0];
    py::object running = has_attr(self, thread_attr) ? py::object(self.attr(thread_attr)) : py::object(py::none());
    if (!running.is_none() && truthy(running.attr("is_alive")())) return py::none();
    py::object thread = import_attr("threading", "Thread")(
        **kw({{"target", self.attr("_heartbeat")}, {"daemon", py::bool_(true)}, {"name", py::str("process-heartbeat")}}));
    self.attr(thread_attr) = thread;
    thread.attr("start")();
    return py::none();
}

py::object heartbeat(Args& a) {
    py::object self = a[0];
    py::object request = wire("HeartBeatRequest")();
    py::object period = core_def("PROC_HEART_BEAT_SEC");
    long give_up_after = core_def("PROC_HEART_BEAT_STOP_AFTER_FAILS").cast<long>();
    while (truthy(self.attr("alive"))) {
        bool ok;
        try {
            import_attr("time", "sleep")(period);
            ok = beat(self, request, period.cast<double>());
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            ok = false;
        }
        if (ok) continue;
        long failures = self.attr("_heart_beat_failure_count").cast<long>() + 1;
        self.attr("_heart_beat_failure_count") = py::int_(failures);
        if (failures > give_up_after) {
            self.attr("logger").attr("debug")("Process heartbeat failed too many times. Quitting heartbeat.");
            self.attr("alive") = py::bool_(false);
            return py::none();
        }
    }
    return py::none();
}

}  // namespace hlv::process_api
