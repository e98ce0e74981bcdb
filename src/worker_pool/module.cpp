// halvoracore.worker_pool: `Worker`, one worker node of a region, and the
// list views `WorkerSize` and `WorkerImage`.
#include "worker_pool/worker.hpp"

namespace {

namespace py = pybind11;

// Names of the modules that land after this one (the worker API manager, the
// process handle, the transfer manager) resolve when first read, so the
// module loads before them and each call imports them anew.
constexpr std::pair<const char*, const char*> late_names[] = {
    {"Process", "halvoracore.process_api"},
    {"node_api_glbl", "halvoracore.node_api"},
    {"FileTransferManager", "halvoracore.transfer_planner"},
    {"FileTransferDef", "halvoracore.transfer_planner"},
};

void bind_imports(py::module_& m) {
    for (const char* name : {"os", "time", "uuid"}) m.attr(name) = py::module_::import(name);
    m.attr("List") = hlv::import_attr("typing", "List");
    m.attr("TYPE_CHECKING") = hlv::import_attr("typing", "TYPE_CHECKING");
    const std::pair<const char*, std::vector<const char*>> loaded[] = {
        {"halvoracore.run_context", {"run_context_glbl"}},
        {"halvoracore.wire_base", {"LocalFileConnConf", "WorkerFileConnConf", "ConnConf"}},
        {"halvoracore.wire_messages", {"RunTaskRequest", "CheckTaskStateRequest", "CheckTaskStateResponse", "TaskState"}},
        {"halvoracore.cloud_model", {"LocalCloudNode", "CloudNode", "K8sRegion", "NodeState"}},
        {"halvoracore.log_setup", {"get_logger", "Log"}},
        {"halvoracore.core_types", {"CoreDef"}},
        {"halvoracore.util", {"HlvList"}},
        {"halvoracore.node_socket", {"WebSocketClient"}},
    };
    for (const auto& [module, names] : loaded)
        for (const char* name : names) m.attr(name) = hlv::import_attr(module, name);
}

void bind_late_names(py::module_& m) {
    m.attr("__getattr__") = hlv::make_function(
        hlv::Fn("__getattr__").arg("name", "str").module(hlv::worker_pool::module_name), [](hlv::Args& a) -> py::object {
            std::string name = py::str(a[0]);
            for (const auto& [late, module] : late_names) {
                if (name != late) continue;
                try {
                    return hlv::import_attr(module, late);
                } catch (py::error_already_set& e) {
                    if (!e.matches(PyExc_ImportError)) throw;
                    py::raise_from(e, PyExc_AttributeError, ("module 'halvoracore.worker_pool' has no attribute '" + name +
                                                             "' until " + module + " is installed").c_str());
                    throw py::error_already_set();
                }
            }
            hlv::raise(PyExc_AttributeError, "module 'halvoracore.worker_pool' has no attribute '" + name + "'");
        });
}

}  // namespace

PYBIND11_MODULE(worker_pool, m) {
    namespace wp = hlv::worker_pool;
    bind_imports(m);
    bind_late_names(m);
    wp::bind_views(m);
    hlv::ClassBuilder worker(m, "Worker");
    worker.attr("logger", hlv::get_logger("SDK"));
    wp::add_handle(worker);
    wp::add_lifecycle(worker);
    wp::add_transfers(worker);
    wp::add_tasks(worker);
    wp::add_processes(worker);
    wp::add_browser(worker);
    worker.build();
}
