// halvoracore.compute_node: the node managers of EC2 and Kubernetes regions
// and their facade, cloud_manager_glbl.
#include "compute_node/support.hpp"

namespace py = pybind11;
namespace cn = hlv::compute_node;

namespace {

void take(py::module_& m, const char* module, std::initializer_list<const char*> names) {
    py::module_ source = py::module_::import(module);
    for (const char* name : names) m.attr(name) = source.attr(name);
}

// The neighbours' names, bound as the module's globals in the order a module
// body would import them.  The AWS SDK is not among them: the EC2 routines
// load it when they first run.
void import_neighbours(py::module_& m) {
    m.attr("logging") = py::module_::import("logging");
    m.attr("threading") = py::module_::import("threading");
    take(m, "abc", {"ABC", "abstractmethod"});
    m.attr("copy") = py::module_::import("copy");
    take(m, "typing", {"List", "Optional", "Tuple", "Union"});
    take(m, "halvoracore.wire_messages", {"PingRequest"});
    take(m, "halvoracore.cloud_profile", {"CloudConfManager"});
    take(m, "halvoracore.cloud_model",
         {"CloudInstanceTypeDef", "CloudRegion", "CloudInstanceConfig", "CloudInstances", "CloudAuth", "AWSCloudAuth",
          "CloudNode", "AWSCloudNode", "NodeState", "SecurityGroupRule", "SecurityGroupRules", "InstanceTemplate",
          "MpSubscription", "CpuPaygMpSubscription", "InstanceTemplatePayType", "GpuPaygMpSubscription",
          "CpuByolMpSubscription", "GpuByolMpSubscription", "K8sRegion", "AdditionalParams", "LocalRegion"});
    take(m, "halvoracore.core_settings", {"CoreConf", "core_settings_glbl"});
    take(m, "halvoracore.run_context", {"run_context_glbl"});
    take(m, "halvoracore.log_setup", {"get_logger", "Log"});
    take(m, "halvoracore.core_types", {"OPResult", "OPResultErrorCode", "CoreDef"});
    take(m, "halvoracore.k8s_console_api", {"K8sConsoleClient"});
    take(m, "halvoracore.util", {"ObjectMetaTextUtil"});
    take(m, "halvoracore.node_socket", {"WebSocketClient"});
}

void load(py::module_& m) {
    import_neighbours(m);
    py::object node_manager = cn::bind_node_manager(m);
    py::object key_pair_manager = cn::bind_key_pair_manager(m);
    m.attr("aws_node_manager_client_lock") = py::module_::import("threading").attr("Lock")();
    cn::bind_aws_node_manager(m, node_manager, key_pair_manager);
    cn::bind_k8s_node_manager(m, node_manager);
    cn::bind_cloud_manager(m);
    m.attr("cloud_manager_glbl") = m.attr("CloudManager")();
}

}  // namespace

PYBIND11_MODULE(compute_node, m) {
    // The operations read the module's globals at call time, and the facade
    // is constructed while the module still loads: make it findable first.
    py::object modules = py::module_::import("sys").attr("modules");
    modules[cn::module_name] = m;
    try {
        load(m);
    } catch (...) {
        modules.attr("pop")(cn::module_name, py::none());
        throw;
    }
}
