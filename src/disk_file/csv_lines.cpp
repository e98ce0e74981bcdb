// CSV files parsed by pandas under the bound on the length of one line.
// pandas is handed a reader over the file rather than its path, so that every
// byte it parses has passed the bound first: a preview or a sample then costs
// what its rows hold, however long a later line is.
#include <memory>

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "disk_file/byte_scan.hpp"
#include "disk_file/line_bound.hpp"
#include "disk_file/support.hpp"

namespace hlv::disk_file {

namespace {

// The file from its start, as an object with `read`.  For its own UTF-8
// decoding pandas takes the bytes as they come; for the other encodings and
// for its python engine it reads through a text wrapper, as it would open
// the path itself.
class BoundedReader {
public:
    BoundedReader(const std::string& path, std::uint64_t limit)
        : file_(std::make_unique<BlockFile>(path)), bound_(path, limit) {}

    py::bytes read(Py_ssize_t size) {
        if (!file_) raise(PyExc_ValueError, "I/O operation on closed file.");
        const std::uint64_t left = file_->size() - std::min(file_->size(), offset_);
        const std::uint64_t wanted = size < 0 ? left : std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size));
        py::object data = py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(wanted)));
        if (!data) throw py::error_already_set();
        char* out = PyBytes_AS_STRING(data.ptr());
        const std::uint64_t got = without_gil([&] {
            std::uint64_t n = file_->read_into(offset_, out, wanted);
            blank_after_cr_.feed({out, static_cast<std::size_t>(n)});
            try {
                bound_.feed({out, static_cast<std::size_t>(n)});
            } catch (const LineTooLong&) {
                refused_ = true;
                throw;
            }
            return n;
        });
        offset_ += got;
        if (got < wanted) {
            PyObject* shrunk = data.release().ptr();
            if (_PyBytes_Resize(&shrunk, static_cast<Py_ssize_t>(got)) < 0) throw py::error_already_set();
            data = py::reinterpret_steal<py::object>(shrunk);
        }
        return py::reinterpret_steal<py::bytes>(data.release());
    }

    void close() { file_.reset(); }
    bool closed() const { return !file_; }
    bool refused() const { return refused_; }
    // Whether the bytes read so far hold text that pandas' C reader misreads.
    bool misread_by_c() const { return blank_after_cr_.found(); }

private:
    std::unique_ptr<BlockFile> file_;
    LineBound bound_;
    BlankAfterLoneCr blank_after_cr_;
    std::uint64_t offset_ = 0;
    bool refused_ = false;
};

// A refused line, told apart from the parse failures that the callers retry
// or report in their own words.
struct LineRefusal : py::error_already_set {
    explicit LineRefusal(const py::error_already_set& e) : py::error_already_set(e) {}
};

// Whether pandas decodes the source itself: its c engine with "utf-8" named
// exactly, the one case in which it reads a path as bytes.
bool pandas_decodes(const char* engine, const py::dict& options) {
    if (std::string(engine) != "c") return false;
    py::object encoding = options.contains("encoding") ? py::object(options["encoding"]) : py::str("utf-8");
    return py::isinstance<py::str>(encoding) && encoding.cast<std::string>() == "utf-8";
}

py::object source_for(py::object reader, const char* engine, const py::dict& options) {
    if (pandas_decodes(engine, options)) return reader;
    py::object encoding = options.contains("encoding") ? py::object(options["encoding"]) : py::none();
    return import_attr("io", "TextIOWrapper")(reader, py::arg("encoding") = encoding, py::arg("errors") = "strict",
                                              py::arg("newline") = "");
}

template <class Body>
py::object refusing(const BoundedReader& reader, Body&& body) {
    try {
        return body();
    } catch (py::error_already_set& e) {
        if (reader.refused()) throw LineRefusal(e);
        throw;
    }
}

}  // namespace

std::uint64_t csv_line_limit() { return files_limit_bytes("files__max_csv_line_mb"); }

bool is_line_refusal(const py::error_already_set& e) { return dynamic_cast<const LineRefusal*>(&e) != nullptr; }

py::object read_csv_lines(py::handle path, const py::dict& options, const std::function<py::object(py::handle)>& use,
                          bool* by_python) {
    py::object read_csv = import_attr("pandas", "read_csv");
    const std::string name = py::str(import_attr("os", "fspath")(path)).cast<std::string>();
    const std::uint64_t limit = csv_line_limit();
    const char* const engines[] = {"c", "python"};
    for (std::size_t attempt = 0;; ++attempt) {
        auto owned = std::make_unique<BoundedReader>(name, limit);
        const BoundedReader& reader = *owned;
        py::object source = source_for(py::cast(std::move(owned)), engines[attempt], options);
        if (by_python) *by_python = attempt > 0;
        const bool last = attempt + 1 == std::size(engines);
        py::object result;
        try {
            result = refusing(reader, [&] { return read_csv(source, py::arg("engine") = engines[attempt], **engine_options(options, engines[attempt])); });
        } catch (py::error_already_set& e) {
            source.attr("close")();
            if (is_line_refusal(e) || !e.matches(PyExc_Exception) || last) throw;
            continue;
        }
        // The rows are read in `use` where pandas reads lazily (a chunked
        // reader): only then is it known whether the C reader met text it
        // misreads, and then its rows, or its error, are not the file's.
        try {
            py::object used = closing(source, [&] { return refusing(reader, [&] { return use ? use(result) : result; }); });
            if (last || !reader.misread_by_c()) return used;
        } catch (py::error_already_set& e) {
            if (is_line_refusal(e) || !e.matches(PyExc_Exception) || last || !reader.misread_by_c()) throw;
        }
    }
}

void make_csv_lines(py::module_& m) {
    py::class_<BoundedReader>(m, "_BoundedCsvReader")
        .def("read", &BoundedReader::read, py::arg("size") = -1)
        .def("readable", [](const BoundedReader&) { return true; })
        .def("writable", [](const BoundedReader&) { return false; })
        .def("seekable", [](const BoundedReader&) { return false; })
        .def("flush", [](const BoundedReader&) {})
        .def("close", &BoundedReader::close)
        .def_property_readonly("closed", &BoundedReader::closed)
        // pandas takes an object with `read` and `__iter__` for a file; it
        // reads this one by `read` alone.
        .def("__iter__", [](const BoundedReader&) -> py::object {
            raise(import_attr("io", "UnsupportedOperation"), "read by read()");
        });
}

}  // namespace hlv::disk_file
