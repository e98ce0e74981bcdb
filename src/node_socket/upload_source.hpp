// A local file read for an upload, one chunk at a time.  A file that changes
// while it is read would reach the worker torn (old bytes, then new ones, or
// cut short), so its size and modification time at opening are kept, no
// more than that size is read, and `finish` compares them again.
//
// The socket client's upload and the transfer handlers' uploads both read
// through it; the handlers reach it as `_UploadSource` of this module.
#pragma once
#include <sys/stat.h>

#include <string>

#include "common/pyclass.hpp"

namespace hlv::node_socket {

namespace py = pybind11;

class UploadSource {
public:
    // Opens `path` for binary reading; the platform's file error goes on.
    explicit UploadSource(py::handle path);
    UploadSource(const UploadSource&) = delete;
    UploadSource& operator=(const UploadSource&) = delete;
    ~UploadSource();

    // Up to `size` bytes; empty at the end of the file as it was opened.
    py::bytes read(Py_ssize_t size);

    // After the last read: OSError naming the file unless the bytes read add
    // up to its size at opening and its size and modification time are still
    // what they were then.
    void finish();

private:
    py::object file_;
    std::string shown_;
    int fd_;
    struct stat opened_ {};
    long long read_ = 0;
};

void bind_upload_source(py::module_& m);

}  // namespace hlv::node_socket
