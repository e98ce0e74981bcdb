// halvoracore.transfer_handlers: the file status loaders and one transfer
// handler per direction between this machine, a worker's disk and S3.
#include "common/pyutil.hpp"
#include "transfer_handlers/classes.hpp"

namespace py = pybind11;

// The imported names are bound before any class is built, because the builders look up bases such
// as ABC by name in this module.
PYBIND11_MODULE(transfer_handlers, m) {
    using namespace hlv::transfer_handlers;
    // Bound as module globals in the order a Python module would import them.
    m.attr("os") = py::module_::import("os");
    m.attr("shutil") = py::module_::import("shutil");
    // Some of these names are fetched through global() only when a method runs, LocalFile and
    // GetFileStatusRequest among them. One removed from the table may therefore go unnoticed until
    // a transfer needs it.
    const std::pair<const char*, std::vector<const char*>> imports[] = {
        {"abc", {"ABC", "abstractmethod"}},
        {"pathlib", {"Path"}},
        {"typing", {"List", "Optional", "cast", "Callable", "TYPE_CHECKING", "Tuple"}},
        {"halvoracore.core_settings", {"core_settings_glbl"}},
        {"halvoracore.log_setup", {"get_logger", "Log"}},
        {"halvoracore.wire_base", {"ConnConf", "HLVRequest", "S3ConnConf", "LocalFileConnConf", "WorkerFileConnConf"}},
        {"halvoracore.wire_messages",
         {"FileStatus", "UploadFilesRequest", "UploadFilesToCloudRequest", "GetObjectStorageMetaRequest",
          "GetObjectStorageMetaResponse", "ObjectStorageMeta", "GetFileStatusRequest", "GetFileStatusResponse",
          "DownloadFilesRequest", "CopyFilesRequest", "UploadWorkerFilesRequest"}},
        {"halvoracore.disk_file", {"LocalFile"}},
        {"halvoracore.util", {"OSHelper"}},
        {"halvoracore.node_socket", {"WebSocketClient"}},
        {"halvoracore.wire_protocol", {"APIFooter"}},
        {"halvoracore.core_types", {"OPResult"}},
    };
    for (const auto& [module, names] : imports)
        for (const char* name : names) m.attr(name) = hlv::import_attr(module, name);

    // The order matters where one step builds on another: make_local_to_local derives its class
    // from FileTransferHandler, which make_handler_base creates, so it cannot move ahead of that
    // call.
    make_loaders(m);
    make_handler_base(m);
    make_upload_base(m);
    make_node_to_local(m);
    make_local_to_local(m);
    make_upload_kinds(m);
    make_cloud_handlers(m);
    make_worker_handlers(m);
}
