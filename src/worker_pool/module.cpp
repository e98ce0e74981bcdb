// halvoracore.worker_pool: `Worker`, one worker node of a region, and the
// list views `WorkerSize` and `WorkerImage`.
#include "worker_pool/worker.hpp"

namespace {

namespace py = pybind11;

// The module's names, bound at load in this order.
void bind_imports(py::module_& m) {
    // Binds the module objects themselves, as a plain Python import statement would.
    for (const char* name : {"os", "time", "uuid"}) m.attr(name) = py::module_::import(name);
    m.attr("List") = hlv::import_attr("typing", "List");
    m.attr("TYPE_CHECKING") = hlv::import_attr("typing", "TYPE_CHECKING");
    // These imports run before Worker exists in this module, so a listed module that needs Worker
    // has to look it up later than at its own import. A failure in one of them makes the load of
    // this module fail.
    const std::pair<const char*, std::vector<const char*>> loaded[] = {
        {"halvoracore.run_context", {"run_context_glbl"}},
        {"halvoracore.process_api", {"Process"}},
        {"halvoracore.wire_base", {"LocalFileConnConf", "WorkerFileConnConf", "ConnConf"}},
        {"halvoracore.wire_messages", {"RunTaskRequest", "CheckTaskStateRequest", "CheckTaskStateResponse", "TaskState"}},
        {"halvoracore.node_api", {"node_api_glbl"}},
        {"halvoracore.cloud_model", {"LocalCloudNode", "CloudNode", "K8sRegion", "NodeState"}},
        {"halvoracore.log_setup", {"get_logger", "Log"}},
        {"halvoracore.core_types", {"CoreDef"}},
        {"halvoracore.transfer_planner", {"FileTransferManager", "FileTransferDef"}},
        {"halvoracore.util", {"HlvList"}},
        {"halvoracore.node_socket", {"WebSocketClient"}},
    };
    for (const auto& [module, names] : loaded)
        for (const char* name : names) m.attr(name) = hlv::import_attr(module, name);
}

}  // namespace

PYBIND11_MODULE(worker_pool, m) {
    namespace wp = hlv::worker_pool;
    bind_imports(m);
    wp::bind_views(m);
    hlv::ClassBuilder worker(m, "Worker");
    // The logger sits on the class, so log and list_view reach it through self.
    worker.attr("logger", hlv::get_logger("SDK"));
    // The groups below all add to the same builder, so they share one class namespace and a name
    // has to be unique across them. They have to be added before build.
    wp::add_handle(worker);
    wp::add_lifecycle(worker);
    wp::add_transfers(worker);
    wp::add_tasks(worker);
    wp::add_processes(worker);
    wp::add_browser(worker);
    worker.build();
}
