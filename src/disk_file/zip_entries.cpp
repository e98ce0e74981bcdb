// Reading the entries of a ZIP archive into memory. Each entry is bounded
// before and while it is unpacked: a few kilobytes of hostile archive can
// declare, or expand to, gigabytes.
#include <cstring>

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "disk_file/support.hpp"

namespace hlv::disk_file {

namespace {

// Deflate expands data at most about 1032 times, and real CSV text stays far
// below that; only a crafted entry, or a lying header, claims more.
constexpr long long max_expansion = 1100;
// Smaller entries cannot hurt whatever their ratio, and a little repetitive
// text packed by bzip2 or LZMA may well pass it.
constexpr long long expansion_floor = 1 << 20;
// Unpacked data arrives in pieces of this size, straight into its buffer.
constexpr Py_ssize_t piece_bytes = 16 << 20;

long long limit_bytes() { return static_cast<long long>(files_limit_bytes("files__max_unpacked_entry_mb")); }

// An entry name that would land outside the folder it is unpacked into.
bool escapes_folder(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

[[noreturn]] void refuse(py::handle name, const std::string& why) {
    raise(PyExc_ValueError, "Archive entry " + text_of(name) + " " + why);
}

// What the entry's header declares, judged before a byte is unpacked.
void check_declared(py::handle info, long long limit) {
    py::object name = info.attr("filename");
    const long long size = info.attr("file_size").cast<long long>();
    const long long packed = info.attr("compress_size").cast<long long>();
    if (size > limit) {
        refuse(name, "unpacks to " + std::to_string(size) + " bytes, more than the limit of " + std::to_string(limit) +
                         " bytes (setting max_unpacked_entry_mb of [files] in core.conf)");
    }
    if (size > expansion_floor && size / max_expansion > packed) {
        refuse(name, "would expand from " + std::to_string(packed) + " to " + std::to_string(size) +
                         " bytes, far more than real data compresses");
    }
}

// The entry's bytes, streamed into a buffer of the declared size, which the
// check above has bounded; a stream longer than its header is refused.
py::object read_entry(py::handle archive, py::handle info, long long limit) {
    check_declared(info, limit);
    const Py_ssize_t declared = info.attr("file_size").cast<Py_ssize_t>();
    py::object entry = archive.attr("open")(info);
    return closing(entry, [&] {
        py::object buffer = py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(nullptr, declared));
        if (!buffer) throw py::error_already_set();
        Py_ssize_t filled = 0;
        for (;;) {
            py::bytes piece = entry.attr("read")(piece_bytes);
            const Py_ssize_t length = PyBytes_GET_SIZE(piece.ptr());
            if (length == 0) break;
            if (length > declared - filled) refuse(info.attr("filename"), "holds more data than its header declares");
            std::memcpy(PyBytes_AS_STRING(buffer.ptr()) + filled, PyBytes_AS_STRING(piece.ptr()), length);
            filled += length;
        }
        if (filled < declared) {
            PyObject* shrunk = buffer.release().ptr();
            if (_PyBytes_Resize(&shrunk, filled) < 0) throw py::error_already_set();
            buffer = py::reinterpret_steal<py::object>(shrunk);
        }
        return buffer;
    });
}

}  // namespace

py::object extract_zip(Args& a) {
    py::object archive = import_attr("zipfile", "ZipFile")(a[0], "r");
    // A set, so that skipping stays one look-up per entry in an archive of many.
    py::set ignored = a[1].is_none() ? py::set() : py::set(a[1]);
    return closing(archive, [&] {
        const long long limit = limit_bytes();
        py::dict entries;
        for (py::handle info : archive.attr("infolist")()) {
            py::object name = info.attr("filename");
            if (ignored.contains(name)) continue;
            if (escapes_folder(name.cast<std::string>())) refuse(name, "would be placed outside its folder");
            entries[name] = read_entry(archive, info, limit);
        }
        return entries;
    });
}

}  // namespace hlv::disk_file
