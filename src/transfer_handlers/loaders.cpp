// The file status loaders: this machine's disk, a worker's disk and object
// storage, each listed into FileStatus records for one side of a transfer.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "transfer_handlers/classes.hpp"

namespace hlv::transfer_handlers {

namespace {

constexpr const char* kLoadReturns = "Tuple[OPResult, List[FileStatus]]";

// Shared by the abstract method and the three concrete loaders, so their signatures cannot drift
// apart.
Fn load_fn() { return std::move(Fn("load").arg("self").arg("path_list", "List[str]").returns(kLoadReturns)); }

// One request to the worker on the loader's socket, left connected; the
// reply must carry a result.
py::object ask_worker(py::handle self, py::handle request) {
    py::object response = self.attr("node_socket").attr("api_get_response")(
        request, **kwargs({{"reconnect", py::bool_(true)}, {"auto_shutdown", py::bool_(false)}}));
    check(!response.attr("op_result").is_none(), "");
    return response;
}

// A reply field that a reply of another kind lacks reads as absent.
py::object reply_field(py::handle response, const char* name) {
    return has_attr(response, name) ? py::object(response.attr(name)) : py::object(py::none());
}

// The answer is a success whatever the records say. A file size of -1 is not judged here but when
// refuse_missing sees the record.
py::object load_local(Args& a) {
    py::object get_status = global("LocalFile").attr("get_file_status");
    py::list statuses;
    for (py::handle path : a[1]) statuses.attr("extend")(get_status(path, py::bool_(true)));
    return load_answer(success_result(), statuses);
}

// All paths travel in one request, where load_cloud sends one for each prefix. A failed result is
// handed on with an empty list, and a success without a list also reads as empty.
py::object load_worker(Args& a) {
    py::object request = global("GetFileStatusRequest")(
        **kwargs({{"node_path_list", a[1]}, {"recursive", py::bool_(true)}}));
    py::object response = ask_worker(a[0], request);
    py::object result = response.attr("op_result");
    py::object statuses = reply_field(response, "file_status_list");
    if (truthy(result.attr("success")) && !statuses.is_none()) return load_answer(result, statuses);
    return load_answer(result, py::list());
}

// Prefixes are asked for in order, and their records are joined into one flat list. With no
// prefixes, nothing is sent and the answer is an empty success.
py::object load_cloud(Args& a) {
    py::object self = a[0];
    py::object request_type = global("GetObjectStorageMetaRequest");
    py::list statuses;
    for (py::handle prefix : a[1]) {
        py::object response = ask_worker(self, request_type(**kwargs({{"conn_conf", self.attr("conn_conf")},
                                                                      {"prefix", py::reinterpret_borrow<py::object>(prefix)}})));
        py::object result = response.attr("op_result");
        // The first failure ends the loop. The answer then still holds the records of the earlier
        // prefixes, so a caller must look at the result before using the list.
        if (!truthy(result.attr("success"))) return load_answer(result, statuses);
        // A successful reply must bring a listing here, while load_worker takes a missing one as
        // empty.
        py::object meta_list = reply_field(response, "meta_list");
        check(!meta_list.is_none(), "");
        // Called through the Python attribute, so an override in a subclass takes effect.
        statuses.attr("extend")(self.attr("_convert_recursive")(meta_list));
    }
    return load_answer(success_result(), statuses);
}

// Walks the tree depth first and keeps only the objects. A folder is replaced by its content and
// gets no record of its own, so an empty one leaves no trace. For example, a.txt, a folder holding
// d/b.txt, and c.txt give a.txt, d/b.txt, c.txt in that order.
py::object convert_recursive(Args& a) {
    py::object self = a[0];
    py::list statuses;
    for (py::handle meta : a[1]) {
        if (truthy(meta.attr("is_folder"))) {
            py::object children = meta.attr("children");
            if (!children.is_none() && truthy(children)) statuses.attr("extend")(self.attr("_convert_recursive")(children));
            continue;
        }
        statuses.append(self.attr("_convert_to_file_status")(meta));
    }
    return std::move(statuses);
}

py::object convert_to_file_status(Args& a) {
    py::handle meta = a[0];
    py::object key = meta.attr("key"), size = meta.attr("size"), modified = meta.attr("last_modified");
    return global("FileStatus")(**kwargs({
        {"file_path", key.is_none() ? py::str("?") : key},
        {"file_size", size.is_none() ? py::int_(0) : size},
        {"file_epoch", modified.is_none() ? py::float_(0.0) : py::float_(modified.attr("timestamp")())},
    }));
}

// The base initialiser runs first because it sets the logger. Only the first two arguments are
// read, which lets the cloud loader reuse this function with its longer argument list.
py::object init_with_socket(Args& a) {
    init_base("FileStatusLoader", a[0], py::tuple());
    a[0].attr("node_socket") = a[1];
    return py::none();
}

}  // namespace

// The base class is built before the three others, since each of them names it as its base through
// the module. ABC must already be bound in the module by then.
void make_loaders(py::module_ m) {
    ClassBuilder base(m, "FileStatusLoader", bases(m, {"ABC"}));
    base.method(Fn("__init__").arg("self").returns("None"), [](Args& a) {
        a[0].attr("logger") = global("get_logger")(global("Log").attr("CORE"));
        return py::none();
    });
    abstract_method(m, base, load_fn());
    base.build();

    ClassBuilder local(m, "LocalFileStatusLoader", bases(m, {"FileStatusLoader"}));
    local.method(load_fn(), load_local);
    local.build();

    ClassBuilder worker(m, "WorkerFileStatusLoader", bases(m, {"FileStatusLoader"}));
    worker.method(Fn("__init__").arg("self").arg("node_socket", "WebSocketClient"), init_with_socket);
    worker.method(load_fn(), load_worker);
    worker.build();

    ClassBuilder cloud(m, "CloudFileStatusLoader", bases(m, {"FileStatusLoader"}));
    cloud.method(Fn("__init__").arg("self").arg("node_socket", "WebSocketClient").arg("conn_conf", "ConnConf"),
                 [](Args& a) {
                     // Sets the logger and the socket; only the connection settings are left to
                     // add.
                     init_with_socket(a);
                     a[0].attr("conn_conf") = a[2];
                     return py::none();
                 });
    cloud.method(load_fn(), load_cloud);
    cloud.method(Fn("_convert_recursive").arg("self").arg("meta_list", "List[ObjectStorageMeta]").returns("List[FileStatus]"),
                 convert_recursive);
    cloud.static_method(Fn("_convert_to_file_status").arg("meta", "ObjectStorageMeta").returns("FileStatus"),
                        convert_to_file_status);
    cloud.build();
}

}  // namespace hlv::transfer_handlers
