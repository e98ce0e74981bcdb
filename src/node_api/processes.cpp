// Worker processes: creation through process 0, the pool of processes made
// in advance (kept by the cloud manager), and kills of one or many.  The
// ids this client created live in the node's `process_id_list`.
#include "common/errors.hpp"
#include "node_api/api.hpp"

namespace hlv::node_api {

namespace {

// Asks the client's pool first when pool is true, and falls back to _create_process when it holds
// nothing for this node. The answer is always a tuple of socket, process id and result. A failed
// creation comes back as None, None and the failed result, so callers test the result before using
// the socket.
py::object create_process(Args& a) {
    py::object self = a[0], node = a[1];
    const bool pool = truthy(a[2]);
    py::object answer = py::none();
    const char* source = "(fresh)";
    if (pool) {
        py::object pooled = self.attr("cloud_manager").attr("get_from_node_socket_pool")(node.attr("uuid"));
        if (!pooled.is_none()) {
            answer = py::make_tuple(pooled, pooled.attr("process_id"), success());
            source = "(from client pool)";
        }
    }
    // Reached with pool false or on a pool miss. A miss costs two creations: with an empty pool,
    // this one serves the caller at once and the refill below makes a second for the next caller.
    if (answer.is_none()) answer = self.attr("_create_process")("node"_a = node);
    // The refill starts on a thread, so the caller does not wait for it. It runs after a hit as
    // well as a miss, which replaces the process just taken.
    if (pool) self.attr("_add_to_process_pool")(node);
    log_debug(self.attr("logger"), "Client is returning process: " + text_of(answer[py::int_(1)]) + " " + source);
    return answer;
}

// Failure has two forms here. A refusal by the worker is returned as a tuple with its result,
// while a Python exception on the way becomes a SystemError, so callers must be ready for both.
py::object create_process_now(Args& a) {
    py::object self = a[0], node = a[1];
    try {
        py::object service = self.attr("api_get_node_socket")("node"_a = node, "process_id"_a = 0);
        py::object response = service.attr("api_get_response")(wire_message("CreateProcessRequest")());
        py::object result = response.attr("op_result");
        check(!result.is_none(), "");
        if (!truthy(result.attr("success"))) return py::make_tuple(py::none(), py::none(), result);
        py::object process_id = response.attr("process_id");
        // A response without os_pid yields -1, the same value api_get_node_socket uses as its
        // default.
        py::object os_pid = has_attr(response, "os_pid") ? py::object(response.attr("os_pid")) : py::int_(-1);
        py::object socket = self.attr("api_get_node_socket")("node"_a = node, "process_id"_a = process_id,
                                                             "os_pid"_a = os_pid);
        // The id is noted only once its socket exists, so a failure above leaves the node's list
        // unchanged. The kill functions later look for the id in this list.
        node.attr("process_id_list").attr("append")(process_id);
        return py::make_tuple(socket, process_id, success());
    } catch (py::error_already_set& e) {
        // raise_from sets the SystemError with the first exception as its cause. The throw then
        // picks up that pending Python error and carries it through C++.
        py::raise_from(e, PyExc_SystemError, "Could not create Node worker");
        throw py::error_already_set();
    }
}

// A made process that reaches no pool would stay on the worker with nobody
// to end it, so a failed insert kills it before the failure is reported.
void pool_or_kill(py::handle self, py::handle node, py::handle socket) {
    // On failure the kill goes through _kill_process_sync, which has finished before the first
    // exception is passed on. That kill also takes the id back out of process_id_list when it
    // succeeds.
    try {
        self.attr("cloud_manager").attr("add_to_node_socket_pool")(socket);
    } catch (py::error_already_set& e) {
        HandledException handled(e);
        self.attr("_kill_process_sync")(node, socket.attr("process_id"));
        throw;
    }
}

// Body of the refill thread. Nobody reads its return value, so a failed result and an exception
// both end in the log, including one rethrown by pool_or_kill.
py::object refill_pool(Args& a) {
    py::object self = a[0], node = a[1];
    try {
        py::tuple created = self.attr("_create_process")("node"_a = node);
        py::object socket = created[0], result = created[2];
        if (truthy(result.attr("success"))) {
            check(!socket.is_none(), "");
            pool_or_kill(self, node, socket);
        } else {
            log_error(self.attr("logger"), "Could not create process for process pool. " +
                                               text_of(result.attr("msg")) + "\n" + text_of(result.attr("details")));
        }
    } catch (py::error_already_set& e) {
        HandledException handled(e);
        log_error(self.attr("logger"), "Could not create process", true);
    }
    return py::none();
}

// Stores the node's changed process list with the cloud manager.  A region
// that keeps no node list (a local-container worker's) has nowhere to store
// it, which is no failure of the kill.
void store_node(py::handle self, py::handle node) {
    // Goes through self.set_node rather than the cloud manager directly, so a subclass that
    // overrides set_node is respected. Errors other than NotImplementedError pass on to the
    // caller.
    try {
        self.attr("set_node")(node);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_NotImplementedError)) throw;
    }
}

// With kill_async, the returned success means only that a thread was started. The worker's real
// answer is dropped, so a caller that needs it must pass kill_async as false.
py::object kill_process(Args& a) {
    py::object self = a[0];
    if (!truthy(a[3])) {
        return self.attr("_kill_process_sync")("node"_a = a[1], "process_id"_a = a[2], "process_uuid"_a = a[4]);
    }
    // The thread passes its arguments by position, so this order must match _kill_process_sync:
    // node, process_id, process_uuid. Slot 3, kill_async, is left out.
    start_thread(self.attr("_kill_process_sync"), py::list(py::make_tuple(a[1], a[2], a[4])));
    return success();
}

// The request goes to the process that is to end, unlike the bulk kill, which asks process 0.
py::object kill_process_now(Args& a) {
    py::object self = a[0], node = a[1], process_id = a[2];
    py::object socket = self.attr("api_get_node_socket")("node"_a = node, "process_id"_a = process_id);
    py::object request = wire_message("KillProcessRequest")("process_id"_a = process_id, "process_uuid"_a = a[3]);
    py::object result = socket.attr("api_get_op_result")(request);
    py::object ids = node.attr("process_id_list");
    // A failed kill keeps the id, since the process may still run. An id this client did not
    // create is not in the list, and then nothing is stored either.
    if (truthy(result.attr("success")) && ids.contains(process_id)) {
        ids.attr("remove")(process_id);
        store_node(self, node);
    }
    return result;
}

py::object kill_processes(Args& a) {
    py::object self = a[0];
    if (!truthy(a[3])) return self.attr("_kill_processes_sync")("node"_a = a[1], "process_id_list"_a = a[2]);
    start_thread(self.attr("_kill_processes_sync"), py::list(py::make_tuple(a[1], a[2])));
    return success();
}

// Sends one request for all ids to process 0. It succeeds or fails as a whole: on failure the
// node's list stays as it was.
py::object kill_processes_now(Args& a) {
    py::object self = a[0], node = a[1];
    py::object service = self.attr("api_get_node_socket")("node"_a = node, "process_id"_a = 0);
    py::object request = wire_message("KillProcessesRequest")("process_id_list"_a = a[2]);
    py::object result = service.attr("api_get_op_result")(request);
    if (!truthy(result.attr("success"))) return result;
    // A real copy: the caller may pass the node's own list, which the walk
    // empties, and py::list of a list is that same list.
    py::list killed = py::reinterpret_steal<py::list>(PySequence_List(a[2].ptr()));
    if (!killed) throw py::error_already_set();
    py::object ids = node.attr("process_id_list");
    // Walking the node's own list while removing from it would skip entries: with 3 and 5,
    // removing 3 moves 5 to the front and the walk ends before reaching it. Ids missing from the
    // list are passed over.
    for (py::handle id : killed)
        if (ids.contains(id)) ids.attr("remove")(id);
    store_node(self, node);
    return result;
}

}  // namespace

void bind_processes(ClassBuilder& c) {
    c.method(Fn("create_process")
                 .arg("self")
                 .arg("node", "CloudNode")
                 .arg("pool", py::bool_(true), "bool")
                 .returns("Tuple[Optional[WebSocketClient], Optional[int], OPResult]"),
             create_process);
    c.method(Fn("kill_process")
                 .arg("self")
                 .arg("node", "CloudNode")
                 .arg("process_id", "int")
                 .arg("kill_async", py::bool_(true), "bool")
                 .arg("process_uuid", py::none(), "Optional[str]")
                 .returns("OPResult"),
             kill_process);
    c.method(Fn("set_node").arg("self").arg("node", "CloudNode"), [](Args& a) {
        a[0].attr("cloud_manager").attr("set_node")(a[1]);
        return py::none();
    });
    c.method(Fn("kill_processes")
                 .arg("self")
                 .arg("node", "CloudNode")
                 .arg("process_id_list", "List[int]")
                 .arg("kill_async", py::bool_(true), "bool")
                 .returns("OPResult"),
             kill_processes);
    // Returns as soon as the thread is started. The work itself is in _add_to_process_pool_async,
    // which despite its name runs to its end in the calling thread.
    c.method(Fn("_add_to_process_pool").arg("self").arg("node", "CloudNode"), [](Args& a) {
        start_thread(a[0].attr("_add_to_process_pool_async"), py::list(py::make_tuple(a[1])));
        return py::none();
    });
    c.method(Fn("_add_to_process_pool_async").arg("self").arg("node", "CloudNode"), refill_pool);
    c.method(Fn("_create_process")
                 .arg("self")
                 .arg("node", "CloudNode")
                 .returns("Tuple[Optional[WebSocketClient], Optional[int], OPResult]"),
             create_process_now);
    c.method(Fn("_kill_process_sync")
                 .arg("self")
                 .arg("node", "CloudNode")
                 .arg("process_id", "int")
                 .arg("process_uuid", py::none(), "Optional[str]")
                 .returns("OPResult"),
             kill_process_now);
    c.method(Fn("_kill_processes_sync").arg("self").arg("node", "CloudNode").arg("process_id_list", "List[int]")
                 .returns("OPResult"),
             kill_processes_now);
}

}  // namespace hlv::node_api
