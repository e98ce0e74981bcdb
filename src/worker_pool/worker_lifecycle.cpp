// Termination of the worker's node and data loading into a worker process.
#include "worker_pool/worker.hpp"

namespace hlv::worker_pool {

namespace {

using namespace pybind11::literals;

// Sends the termination; the handle stays terminated only when the console
// accepted it, so a refused worker is still listed and can be retried.
void end_node(py::handle self, py::handle node, const std::string& name) {
    if (truthy(node.attr("is_local_container"))) {
        log(self, "info", "Skipping to terminate local Halvora AI Worker service. \nNote: current code is running on "
                          "the Worker asked to be terminated.");
        return;
    }
    py::object result = node_api().attr("terminate_node")("region"_a = node.attr("region"), "auth"_a = py::none(),
                                                          "instance_id"_a = node.attr("instance_id"),
                                                          "stop_reason"_a = "sdk_requested");
    // A refusal comes back as a result that carries an error, not as an exception, so the mark set
    // by terminate has to be taken back here. The catch in terminate sees only calls that raise.
    if (truthy(result.attr("error"))) {
        self.attr("_Worker__terminated") = py::bool_(false);
        log(self, "warning", "Could not terminate " + name + ": " + text(result.attr("msgs")));
        return;
    }
    // Reached only when the reply carried no error, so a refused worker keeps its place in the
    // region's cache.
    self.attr("region").attr("remove_worker_from_cache")(self.attr("name"));
    log(self, "info", text(node.attr("name")) + " is terminated.");
}

// Marks the handle, then leaves the request to end_node. A handle that already reports terminating
// gets a log line and None, with no second request.
py::object terminate(Args& a) {
    py::object self = a[0], node = node_of(self);
    check(!node.is_none(), "No None");
    check(truthy(self.attr("name")), "Could not locate worker name");
    std::string name = text(self.attr("name"));
    if (truthy(self.attr("terminating"))) {
        log(self, "info", "Already terminated " + name + ".");
        return py::none();
    }
    log(self, "info", "Terminating " + name + ".");
    // Python keeps a class's private __terminated under this mangled name, which C++ has to spell
    // out. The mark is set before the request goes out, so each path on which the request fails
    // must clear it again.
    self.attr("_Worker__terminated") = py::bool_(true);
    try {
        end_node(self, node, name);
    } catch (py::error_already_set&) {
        self.attr("_Worker__terminated") = py::bool_(false);
        throw;
    }
    return py::none();
}

py::object load(Args& a) {
    py::object self = a[0];
    refuse_if_terminating(self);
    py::object process = package_attr("process_api", "Process")("node"_a = node_of(self), "worker"_a = self);
    process.attr("load")("conn_conf"_a = a[1], "engine"_a = a[2]);
    // Appended only after load returned, so a load that raises adds nothing here. The list is
    // fetched at this point because remove_proc_from_cache puts a new list in the attribute, and a
    // reference taken earlier could be the old one.
    self.attr("_Worker__proc_list").attr("append")(process);
    return process;
}

}  // namespace

void add_lifecycle(ClassBuilder& c) {
    c.method(method("terminate").doc("Terminates the remote worker.\n:return: None"), terminate);
    c.method(method("load")
                 .arg("conn_conf", "dict | str | ConnConf")
                 .arg("engine", py::str("AUTO"))
                 .returns("Process")
                 .doc("Loads data into a new process on this worker.\n"
                      ":param conn_conf: a connection dictionary, a JSON text, the path of a file that holds one, or "
                      "a connection configuration object of a class derived from ConnConf\n"
                      ":param engine: the data-processing engine by name, e.g. AUTO, PANDAS or SPARK\n"
                      ":return: the Process on the worker that holds the loaded data"),
             load);
}

}  // namespace hlv::worker_pool
