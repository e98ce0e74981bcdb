// The end of a handle (kill) and its keep-alive (the heartbeat thread).
#include <algorithm>

#include "process_api/process.hpp"

namespace hlv::process_api {

namespace {

constexpr const char* thread_attr = "_heart_beat_thread";
constexpr const char* wake_attr = "_heart_beat_wake";
constexpr const char* registry_attr = "_running_heartbeats";
// How long a kill waits for its woken heartbeat to end, and exit for all.
constexpr double heartbeat_join_sec = 1.0;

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

// Asked of the runtime itself: imports fail once shutdown has begun.
bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// The event the heartbeat waits on between beats; setting it ends the thread
// at once.  Made on first use, so a heartbeat run by hand has one too.
py::object wake_event(py::handle self) {
    if (has_attr(self, wake_attr)) return self.attr(wake_attr);
    py::object wake = import_attr("threading", "Event")();
    self.attr(wake_attr) = wake;
    return wake;
}

void wake_heartbeat(py::handle self) {
    if (has_attr(self, wake_attr)) self.attr(wake_attr).attr("set")();
}

void join_heartbeat(py::handle self, double seconds) {
    if (!has_attr(self, thread_attr)) return;
    py::object thread = self.attr(thread_attr);
    if (!thread.is(import_attr("threading", "current_thread")())) thread.attr("join")(py::float_(seconds));
}

// Wakes the heartbeat and lets it end, so that the killed handle and its
// worksheet are not held for a whole period.  A beat in flight may outlast
// the join; the thread ends as soon as that exchange does.
void stop_heartbeat(py::handle self) {
    wake_heartbeat(self);
    join_heartbeat(self, heartbeat_join_sec);
}

}  // namespace

py::object kill(Args& a) {
    py::object self = a[0];
    if (!truthy(self.attr("alive"))) {
        log(self, "info", py::str("Process is already dead"));
        return py::none();
    }
    stop_heartbeat(self);
    py::object mgr = self.attr("sheetmgr");
    if (!mgr.is_none() && !mgr.attr("node").is_none() && !mgr.attr("node_socket").is_none())
        ask_worker_to_end(self, mgr, a[1]);
    else
        warn(self, py::str("Could not kill worker process id: ") + proc_text(self) + py::str(". Have missing params"));
    self.attr("alive") = py::bool_(false);
    self.attr("worker").attr("remove_proc_from_cache")(self.attr("proc_id"));
    return py::none();
}

// A handle collected while dead, or while the interpreter shuts down (its
// logging and sockets already torn down), goes quietly.
py::object release(Args& a) {
    py::object self = a[0];
    if (interpreter_finalizing() || !truthy(self.attr("alive"))) return py::none();
    self.attr("kill")();
    return py::none();
}

// At exit, before the interpreter shuts down: every heartbeat still running
// is woken and ends, so that no daemon thread comes back into Python (and
// through the C++ frames of its heartbeat) once shutdown has begun.
py::object end_heartbeats(Args&) {
    py::list handles(import_attr(module_name, registry_attr));
    for (py::handle handle : handles) wake_heartbeat(handle);
    py::object monotonic = import_attr("time", "monotonic");
    const double deadline = monotonic().cast<double>() + heartbeat_join_sec;
    for (py::handle handle : handles) join_heartbeat(handle, std::max(0.0, deadline - monotonic().cast<double>()));
    return py::none();
}

// A daemon thread, so that a notebook or script ends without waiting for it;
// a handle loaded again while its heartbeat runs keeps that one heartbeat,
// unless a kill has already told it to end.
py::object start_heartbeat(Args& a) {
    py::object self = a[0];
    py::object running = has_attr(self, thread_attr) ? py::object(self.attr(thread_attr)) : py::object(py::none());
    if (!running.is_none() && truthy(running.attr("is_alive")()) && !truthy(wake_event(self).attr("is_set")()))
        return py::none();
    self.attr(wake_attr) = import_attr("threading", "Event")();
    py::object thread = import_attr("threading", "Thread")(
        **kw({{"target", self.attr("_heartbeat")}, {"daemon", py::bool_(true)}, {"name", py::str("process-heartbeat")}}));
    self.attr(thread_attr) = thread;
    import_attr(module_name, registry_attr).attr("add")(self);
    thread.attr("start")();
    return py::none();
}

// Waits a period between beats on the handle's wake event: a kill ends the
// wait, and a handle found dead after it gets no beat.
py::object heartbeat(Args& a) {
    py::object self = a[0];
    py::object request = wire("HeartBeatRequest")();
    py::object wake = wake_event(self);
    py::object period = core_def("PROC_HEART_BEAT_SEC");
    long give_up_after = core_def("PROC_HEART_BEAT_STOP_AFTER_FAILS").cast<long>();
    while (truthy(self.attr("alive"))) {
        bool ok;
        try {
            if (truthy(wake.attr("wait")(period)) || !truthy(self.attr("alive"))) return py::none();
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
