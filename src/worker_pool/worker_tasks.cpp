// Task files on the worker: started under a new uuid, then polled every 3
// seconds on a worker process of the poll's own, which is killed at the end.
#include "worker_pool/worker.hpp"

namespace hlv::worker_pool {

namespace {

using namespace pybind11::literals;

py::object wire(const char* name) { return package_attr("wire_messages", name); }

// Element 0 of the returned tuple is the socket and element 2 the result. The result is tested
// first, so that its own message reaches the caller; the general text serves only when no error is
// reported and there is still no socket.
py::object create_socket(Args& a) {
    py::tuple created = node_api().attr("create_process")(a[0]);
    py::object socket = created[0], result = created[2];
    if (truthy(result.attr("error"))) raise(PyExc_ConnectionError, text(result.attr("msg")));
    if (socket.is_none()) raise(PyExc_ConnectionError, "Could not create connection. (node_socket)");
    return socket;
}

// Looks the function up on the Python class instead of calling create_socket directly, so a
// replacement set on Worker takes effect here too.
py::object open_socket(py::handle self) { return package_attr("worker_pool", "Worker").attr("_create_node_socket")(node_of(self)); }

std::string outcome(py::handle result) { return text(result.attr("success")) + " : " + text(result.attr("msgs")); }

// Returns as soon as the start is accepted, without waiting for the task to end. The uuid is made
// on this side and sent with the request; the caller hands the same text to check_task to follow
// the task.
py::object run_task(Args& a) {
    py::object self = a[0];
    refuse_if_terminating(self);
    check(!node_of(self).is_none(), "No Node");
    py::object socket = open_socket(self);
    py::object task_uuid = py::str(import_attr("uuid", "uuid4")());
    py::object request = wire("RunTaskRequest")("task_uuid"_a = task_uuid, "task_file_path"_a = a[1]);
    py::object result = node_api().attr("get_op_result")("request"_a = request, "node_socket"_a = socket);
    log(self, "debug", "run_task op_result: " + outcome(result));
    if (!truthy(result.attr("success"))) raise(PyExc_RuntimeError, "Run Task Failed. msgs: " + text(result.attr("msgs")));
    return task_uuid;
}

// Polls until the task leaves RUNNING; returns its last state.
py::object poll(py::handle self, py::handle socket, py::handle task_uuid) {
    py::object states = wire("TaskState");
    while (true) {
        // The wait comes before the first request, so even a task that has already ended takes at
        // least 3 seconds to report.
        log(self, "debug", "Sleeping for 3 secs...");
        import_attr("time", "sleep")(3);
        log(self, "debug", "Continuing to check task state...");
        py::object request = wire("CheckTaskStateRequest")("task_uuid"_a = task_uuid);
        py::object reply = node_api().attr("get_response")("request"_a = request, "node_socket"_a = socket);
        check(py::isinstance(reply, wire("CheckTaskStateResponse")), "");
        py::object result = reply.attr("op_result");
        check(!result.is_none(), "No Op result received");
        log(self, "debug", "check_task_state op_result: " + outcome(result));
        // The success flag is tested before the state is read, so a failed check is never taken
        // for a state of the task.
        if (!truthy(result.attr("success")))
            raise(PyExc_RuntimeError, "Check Task State Failed. msgs: " + text(result.attr("msgs")));
        py::object state = reply.attr("task_state");
        if (state.equal(states.attr("UNKNOWN"))) raise(PyExc_RuntimeError, "Task with uuid: " + text(task_uuid) + " not found");
        // This is the only normal way out. There is no time limit: as long as the state is RUNNING
        // the loop goes on.
        if (!state.equal(states.attr("RUNNING"))) return state;
    }
}

// Ends the process behind the socket, found by its process_id; the os_pid serves only the log
// line.
void kill_poller(py::handle self, py::handle socket) {
    py::object node = node_of(self);
    check(!node.is_none(), "No Node");
    node_api().attr("kill_process")("node"_a = node, "process_id"_a = socket.attr("process_id"));
    log(self, "debug", "Killed process with id: " + text(socket.attr("process_id")) + " os_pid: " +
                           text(socket.attr("os_pid")) + " on worker: " + text(node.attr("name")) +
                           " worker instance_id: " + text(node.attr("instance_id")));
}

py::object check_task(Args& a) {
    py::object self = a[0], task_uuid = a[1];
    check(!node_of(self).is_none(), "No Node");
    py::object socket = open_socket(self);
    py::object state;
    try {
        state = poll(self, socket, task_uuid);
    } catch (py::error_already_set& e) {
        HandledException handled(e);
        // The poller is killed on both ways out of poll, here before the rethrow and below after a
        // normal return. If the kill itself raises here, its error leaves check_task in place of
        // the one from poll.
        kill_poller(self, socket);
        throw;
    }
    kill_poller(self, socket);
    py::object states = wire("TaskState");
    // SUCCESS gives True and ERROR gives False. UNKNOWN has already raised in poll, so the last
    // raise is for a state that is none of these.
    if (state.equal(states.attr("SUCCESS"))) return py::bool_(true);
    if (state.equal(states.attr("ERROR"))) return py::bool_(false);
    raise(PyExc_RuntimeError, "Task with uuid: " + text(task_uuid) + " state is unknown : " + text(state));
}

}  // namespace

void add_tasks(ClassBuilder& c) {
    // Static, so a[0] in create_socket is the node itself and not a worker. open_socket finds the
    // function by this name, so the two must change together.
    c.static_method(Fn("_create_node_socket").arg("node", "CloudNode").returns("WebSocketClient"), create_socket);
    c.method(method("run_task").arg("task_file_path", "str").returns("str"), run_task);
    c.method(method("check_task").arg("task_uuid", "str").returns("bool"), check_task);
}

}  // namespace hlv::worker_pool
