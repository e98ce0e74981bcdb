// halvoracore.transfer_planner: a file transfer described once, the manager
// that runs it through the handler of its type, and one-file transfers.
#include "common/pyutil.hpp"
#include "transfer_planner/support.hpp"

namespace py = pybind11;

PYBIND11_MODULE(transfer_planner, m) {
    using namespace hlv::transfer_planner;
    const std::pair<const char*, std::vector<const char*>> imports[] = {
        {"halvoracore.wire_base", {"ConnConf", "LocalFileConnConf", "WorkerFileConnConf", "S3ConnConf"}},
        {"halvoracore.cloud_model", {"CloudNode"}},
        {"halvoracore.log_setup", {"get_logger", "Log"}},
        {"halvoracore.core_types", {"OPResult"}},
        {"halvoracore.transfer_handlers", {"FileTransferHandler"}},
        {"halvoracore.node_socket", {"WebSocketClient"}},
    };
    for (const auto& [module, names] : imports)
        for (const char* name : names) m.attr(name) = hlv::import_attr(module, name);
    make_enums(m);
    make_definition(m);
    make_manager(m);
    make_factory(m);
}
