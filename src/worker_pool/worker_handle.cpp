// The worker handle: its fields, the views of its node record (a snapshot,
// never refreshed), the termination test and the context manager.
#include "worker_pool/worker.hpp"

namespace hlv::worker_pool {

namespace {

using namespace pybind11::literals;

// Has to list the same columns in the same order as the attribute names in __str__, since
// list_view matches them by position.
constexpr const char* worker_header = "name,type,total_mem_gb,cpu,gpu,instance_id,status";

// A node-derived property: None while no node is attached.
void add_node_view(ClassBuilder& c, const char* name, const char* hint, std::function<py::object(py::handle)> read) {
    // read runs only when a node is attached, so the functions passed in can use the node without
    // testing for None.
    typed_property(c, name, hint, [read](Args& a) -> py::object {
        py::object node = node_of(a[0]);
        return node.is_none() ? py::object(py::none()) : read(node);
    });
}

// Captures the pointer, not the text, so name must outlive the class; the callers pass literals.
std::function<py::object(py::handle)> field(const char* name) {
    return [name](py::handle node) { return node.attr(name); };
}

bool terminating(py::handle self) {
    py::object node = node_of(self);
    // The node views answer None without a node, but this test has no answer then and fails
    // instead.
    check(!node.is_none(), "No Node");
    // The name is the form Python gives to __terminated inside class Worker. The flag is read
    // before the state because the node record is a snapshot and may still show an older state.
    if (truthy(self.attr("_Worker__terminated"))) return true;
    py::object state = node.attr("state");
    py::object states = package_attr("cloud_model", "NodeState");
    return state.equal(states.attr("SHUTTING_DOWN")) || state.equal(states.attr("TERMINATED"));
}

}  // namespace

void add_handle(ClassBuilder& c) {
    c.method(method("__init__").arg("region", "'Region'"), [](Args& a) {
        py::object self = a[0];
        self.attr("region") = a[1];
        // Until assign_node runs, the node views give None and terminating fails with "No Node".
        self.attr("_node") = py::none();
        // Each worker gets a list of its own; one set on the class would be shared by all workers.
        self.attr("_Worker__proc_list") = package_attr("util", "HlvList")();
        self.attr("_Worker__terminated") = py::bool_(false);
        return py::none();
    });
    c.method(method("__enter__"), [](Args& a) { return a[0]; });
    c.method(method("__exit__").var_args(), [](Args& a) {
        a[0].attr("terminate")();
        // None is falsy, so an exception raised in the with block goes on to the caller once
        // terminate has returned.
        return py::none();
    });
    c.method(method("get_csv_header").returns("str"), [](Args&) -> py::object { return py::str(worker_header); });
    c.method(method("__str__"), [](Args& a) {
        return attribute_row(a[0], {"name", "type", "total_mem_gb", "cpu", "gpu", "instance_id", "status"});
    });
    add_node_view(c, "instance_id", "str | None", field("instance_id"));
    add_node_view(c, "name", "str | None", field("name"));
    add_node_view(c, "type", "str | None", [](py::handle node) { return node.attr("instance_type_def").attr("instance_type"); });
    add_node_view(c, "total_mem_gb", "float | None", field("total_mem_gb"));
    add_node_view(c, "cpu", "float | None", field("cpu_cores"));
    add_node_view(c, "gpu", "float | None", field("gpu_cores"));
    // str() gives callers plain text, while terminating compares the raw state with the NodeState
    // members.
    add_node_view(c, "status", "str | None", [](py::handle node) -> py::object { return py::str(node.attr("state")); });
    typed_property(c, "terminating", "bool", [](Args& a) -> py::object { return py::bool_(terminating(a[0])); });
    c.method(method("__repr__"), [](Args& a) { return list_view(a[0], worker_header, "Worker"); });
    c.method(method("assign_node").arg("node", "CloudNode").doc("For internal use: gives the worker its node, local or remote."),
             [](Args& a) {
                 // Replaces an earlier node, if there is one, and leaves the terminated flag as it
                 // was.
                 a[0].attr("_node") = a[1];
                 return py::none();
             });
    c.static_method(Fn("local_worker_factory")
                        .arg("k8s_region", "K8sRegion")
                        .arg("region", "'Region'")
                        .returns("'Worker'")
                        .doc("For internal use: the worker this code runs on."),
                    [](Args& a) {
                        // Tested before anything is built, so off a worker no Worker or node
                        // object is created.
                        if (!truthy(package_attr("run_context", "run_context_glbl").attr("is_worker")))
                            raise(PyExc_SystemError, "Your code is not running on a Halvora AI Worker. Please run on "
                                                     "a Worker, or create and connect to a remote Worker.");
                        // The class is looked up by name at the call because it does not exist yet
                        // while its methods are being added. With no self, a[0] is the K8s region,
                        // which goes to the node, and a[1] the region, which goes to the worker.
                        py::object worker = package_attr("worker_pool", "Worker")(a[1]);
                        worker.attr("assign_node")(package_attr("cloud_model", "LocalCloudNode")("region"_a = a[0]));
                        return worker;
                    });
}

}  // namespace hlv::worker_pool
