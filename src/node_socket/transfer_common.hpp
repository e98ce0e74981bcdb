// What uploads and downloads share: the status query of the other side,
// the rule that leaves unchanged files out, the guard on worker paths and
// the shape of the two calls.
#pragma once
#include <string>
#include <unordered_map>

#include "common/callable.hpp"

namespace hlv::node_socket {

namespace py = pybind11;

// The status records of the other side by path, built once per transfer so
// that each file is decided in constant time; the first record of equal
// paths alone counts.  The transfer handlers decide through it too, as
// `_FileStatusIndex`.
class StatusIndex {
public:
    explicit StatusIndex(py::handle statuses);
    // True when the record with the path `path` has the same size and a time
    // less than 0.0001 s away.
    bool unchanged(const std::string& path, py::handle size, py::handle epoch) const;

private:
    py::object statuses_;  // keeps the records the index points into
    std::unordered_map<std::string, py::handle> first_;
};

void bind_status_index(py::module_& m);

// The worker's answer to a status query of `paths`, on a fresh connection
// left open for the stream; its result must be present.
py::object query_worker_status(py::handle self, py::handle paths, py::handle recursive);

// Raises ValueError when the client path, as `_generate_path_for_node`
// places it, would climb out of the worker directory: a name holding
// another system's separators ("..\\x", "a:..") must not leave it.
void require_below(py::handle node_dir, py::handle client_path, py::handle cut);

// (self, <paths>, <dir>, <cut>=None, recursive=False, skip_unmodified_files=True)
Fn transfer_call(const char* name, const char* paths, const char* dir, const char* cut);

}  // namespace hlv::node_socket
