/*
 * Reads a file in chunks and holds it to the size it had when it was opened. The constructor keeps
 * the status of the open file, `read` counts the bytes it hands out against that size, and
 * `finish`, called after the last read, takes the status again and raises on a difference.
 */
#include "node_socket/upload_source.hpp"

#include <algorithm>
#include <cerrno>

#include "common/errors.hpp"
#include "node_socket/support.hpp"

namespace hlv::node_socket {

namespace {

struct stat status_of(int fd, const std::string& shown) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, shown.c_str());
        throw py::error_already_set();
    }
    return st;
}

}  // namespace

UploadSource::UploadSource(py::handle path)
    : file_(py::module_::import("builtins").attr("open")(path, "rb")), shown_(text_of(path)) {
    fd_ = file_.attr("fileno")().cast<int>();
    // Asked of the descriptor and not of the path, so it describes the file being read even if
    // another one takes over its name.
    opened_ = status_of(fd_, shown_);
}

UploadSource::~UploadSource() {
    try {
        file_.attr("close")();
    } catch (py::error_already_set& e) {
        // An exception must not leave a destructor, so a failing close is only reported.
        e.discard_as_unraisable("closing an uploaded file");
    }
}

py::bytes UploadSource::read(Py_ssize_t size) {
    // With 10 bytes at opening and 8 read, a request for 4 asks for 2; bytes appended later are
    // not read.
    const long long left = std::max(0LL, static_cast<long long>(opened_.st_size) - read_);
    const Py_ssize_t wanted = static_cast<Py_ssize_t>(std::min(static_cast<long long>(size), left));
    if (wanted == 0) return py::bytes();
    py::bytes data = file_.attr("read")(wanted);
    // Counts what came, not what was asked for: a file cut short gives less, and `finish` sees the
    // shortfall.
    read_ += static_cast<long long>(PyBytes_GET_SIZE(data.ptr()));
    return data;
}

void UploadSource::finish() {
    const struct stat now = status_of(fd_, shown_);
    const bool same = read_ == static_cast<long long>(opened_.st_size) && now.st_size == opened_.st_size &&
                      now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec;
    if (!same) raise(PyExc_OSError, shown_ + " changed while it was being uploaded: its copy on the worker is torn");
}

void bind_upload_source(py::module_& m) {
    py::class_<UploadSource>(m, "_UploadSource")
        .def(py::init<py::handle>(), py::arg("path"))
        .def("read", &UploadSource::read, py::arg("size"))
        .def("finish", &UploadSource::finish);
}

}  // namespace hlv::node_socket
