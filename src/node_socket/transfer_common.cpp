/*
 * Holds the steps file transfers have in common. query_worker_status fetches the other side's
 * records, and a StatusIndex built from them then answers for each file whether size and time
 * still match. The index is also bound as a Python class. transfer_call fixes one argument order,
 * which handlers reading their arguments by position depend on.
 */
#include "node_socket/transfer_common.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "node_socket/support.hpp"

namespace hlv::node_socket {

// A list is shared rather than copied, so it must not lose records while the index lives; another
// iterable is first turned into a list, which keeps its records alive behind the borrowed handles.
StatusIndex::StatusIndex(py::handle statuses) : statuses_(py::list(py::reinterpret_borrow<py::object>(statuses))) {
    // emplace leaves an existing key alone, which is what makes the earlier of two equal paths
    // count.
    for (py::handle record : statuses_) first_.emplace(text_of(record.attr("file_path")), record);
}

bool StatusIndex::unchanged(const std::string& path, py::handle size, py::handle epoch) const {
    auto it = first_.find(path);
    if (it == first_.end()) return false;
    py::handle record = it->second;
    // With unequal sizes the epochs are never converted, so an epoch of None raises only when the
    // sizes match.
    if (!py::object(record.attr("file_size")).equal(py::reinterpret_borrow<py::object>(size))) return false;
    return std::fabs(epoch.cast<double>() - record.attr("file_epoch").cast<double>()) < 0.0001;
}

void bind_status_index(py::module_& m) {
    py::class_<StatusIndex>(m, "_FileStatusIndex")
        .def(py::init<py::handle>(), py::arg("statuses"))
        .def(
            "unchanged",
            [](const StatusIndex& index, py::handle path, py::handle size, py::handle epoch) {
                return index.unchanged(text_of(path), size, epoch);
            },
            py::arg("path"), py::arg("size"), py::arg("epoch"));
}

py::object query_worker_status(py::handle self, py::handle paths, py::handle recursive) {
    py::dict fields;
    fields["node_path_list"] = paths;
    fields["recursive"] = recursive;
    py::dict call;
    call["reconnect"] = py::bool_(true);
    // With auto_shutdown false the typed call skips its closing disconnect.
    call["auto_shutdown"] = py::bool_(false);
    py::object request = import_attr("halvoracore.wire_messages", "GetFileStatusRequest")(**fields);
    py::object response = self.attr("api_get_response")(request, **call);
    // Only the presence of a result is checked; a failed one is passed on for the caller to test.
    check(!response.attr("op_result").is_none(), "");
    return response;
}

Fn transfer_call(const char* name, const char* paths, const char* dir, const char* cut) {
    return std::move(Fn(name)
                         .arg("self")
                         .arg(paths, "List[str]")
                         .arg(dir, "str")
                         .arg(cut, py::none(), "Optional[str]")
                         .arg("recursive", py::bool_(false), "bool")
                         .arg("skip_unmodified_files", py::bool_(true), "bool"));
}

}  // namespace hlv::node_socket
