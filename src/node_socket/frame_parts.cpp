#include "node_socket/frame_parts.hpp"

#include <cstring>
#include <thread>

#include "common/pyutil.hpp"

namespace hlv::node_socket {

py::object bytes_io(const char* data, std::size_t size) {
    PyObject* raw = PyBytes_FromStringAndSize(data, static_cast<Py_ssize_t>(size));
    if (raw == nullptr) throw py::error_already_set();
    return import_attr("io", "BytesIO")(py::reinterpret_steal<py::object>(raw));
}

namespace {

struct Part {
    std::size_t from, to;
    py::object frame;  // null when the part failed
};

py::list header_names(const char* text, std::size_t header_end) {
    py::dict kwargs;
    kwargs["nrows"] = py::int_(0);
    return py::list(import_attr("pandas", "read_csv")(bytes_io(text, header_end), **kwargs).attr("columns"));
}

bool reads_alike_in_parts(py::handle type_name) {
    py::object dtype;
    try {
        dtype = import_attr("pandas.api.types", "pandas_dtype")(type_name);
    } catch (py::error_already_set&) {
        return false;  // an unknown name: the whole read says so
    }
    if (!py::isinstance(dtype, import_attr("numpy", "dtype"))) return false;
    return std::string("iufbO").find(dtype.attr("kind").cast<std::string>()) != std::string::npos;
}

// Every column typed, each date column present, no name twice.
bool all_typed(const py::list& names, py::handle dtypes, py::handle date_columns) {
    if (!PyDict_Check(dtypes.ptr()) || py::len(py::set(names)) != py::len(names)) return false;
    py::dict types = py::reinterpret_borrow<py::dict>(dtypes);
    py::list dates = date_columns.is_none() ? py::list() : py::list(py::reinterpret_borrow<py::object>(date_columns));
    for (py::handle date : dates)
        if (!names.contains(date)) return false;
    for (py::handle name : names)
        if (!dates.contains(name) && !(types.contains(name) && reads_alike_in_parts(types[name]))) return false;
    return true;
}

// A copy of the part's text behind the body's header line, made with the
// interpreter free for the other parts.  The reader takes a U+FEFF at the
// start of its source for a byte-order mark and drops it: behind the header,
// a part's first row keeps its first character as the whole read keeps it.
py::object part_source(const char* text, std::size_t header_end, const Part& part) {
    std::size_t size = part.to - part.from;
    PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(header_end + size));
    if (raw == nullptr) throw py::error_already_set();
    py::object copy = py::reinterpret_steal<py::object>(raw);
    {
        py::gil_scoped_release unlocked;
        std::memcpy(PyBytes_AS_STRING(raw), text, header_end);
        std::memcpy(PyBytes_AS_STRING(raw) + header_end, text + part.from, size);
    }
    return import_attr("io", "BytesIO")(copy);
}

void read_parts(std::vector<Part>& parts, const char* text, std::size_t header_end, py::handle dtypes) {
    std::vector<std::thread> threads;
    py::gil_scoped_release unlocked;
    for (Part& part : parts) {
        threads.emplace_back([&part, text, header_end, dtypes] {
            py::gil_scoped_acquire locked;
            try {
                py::dict kwargs;
                kwargs["dtype"] = dtypes;
                part.frame = import_attr("pandas", "read_csv")(part_source(text, header_end, part), **kwargs);
            } catch (const std::exception&) {
                // The whole read that follows tells what is wrong.
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

// The same columns, types and a fresh row numbering in every part.
bool parts_agree(const std::vector<Part>& parts, const py::list& names) {
    py::object range_index = import_attr("pandas", "RangeIndex");
    for (const Part& part : parts) {
        if (!part.frame) return false;
        py::object index = part.frame.attr("index");
        if (!py::list(part.frame.attr("columns")).equal(names) || !py::isinstance(index, range_index) ||
            index.attr("start").cast<long long>() != 0 || index.attr("step").cast<long long>() != 1)
            return false;
        if (!part.frame.attr("dtypes").attr("equals")(parts.front().frame.attr("dtypes")).cast<bool>()) return false;
    }
    return true;
}

// Parses one date column of the joined frame as the reader parses the
// columns it is given as dates: `to_datetime` with the reader's settings, the
// column left as text when that fails.  None where the whole read might
// differ: a column that did not come out as text, or dates with time zones.
py::object parse_dates(py::object column) {
    if (!py::object(column.attr("dtype")).equal(import_attr("numpy", "dtype")("O"))) return py::none();
    py::object kind = import_attr("pandas.api.types", "infer_dtype")(column, py::arg("skipna") = true);
    if (!kind.equal(py::str("string")) && !kind.equal(py::str("empty"))) return py::none();
    py::object dates;
    try {
        dates = import_attr("pandas", "to_datetime")(column.attr("to_numpy")(), py::arg("utc") = false,
                                                      py::arg("dayfirst") = false, py::arg("cache") = true);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError)) return column;
        throw;
    }
    if (!py::isinstance(dates, import_attr("pandas", "DatetimeIndex")) || !dates.attr("tz").is_none()) return py::none();
    return dates.attr("to_numpy")();
}

py::object join_parts(const std::vector<Part>& parts, py::handle date_columns) {
    py::list frames;
    for (const Part& part : parts) frames.append(part.frame);
    py::object df = import_attr("pandas", "concat")(frames, py::arg("ignore_index") = true);
    if (date_columns.is_none()) return df;
    for (py::handle name : date_columns) {
        py::object dates = parse_dates(df[name]);
        if (dates.is_none()) return py::none();
        df.attr("isetitem")(df.attr("columns").attr("get_loc")(name), dates);
    }
    return df;
}

}  // namespace

py::object read_in_parts(const char* text, std::size_t size, const std::vector<std::size_t>& cuts, py::handle dtypes,
                         py::handle date_columns) {
    if (cuts.front() >= size) return py::none();
    py::list names;
    try {
        names = header_names(text, cuts.front());
    } catch (py::error_already_set&) {
        return py::none();  // a first line that is no header, as a blank one
    }
    if (!all_typed(names, dtypes, date_columns)) return py::none();
    std::vector<Part> parts;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        std::size_t to = i + 1 < cuts.size() ? cuts[i + 1] : size;
        if (to > cuts[i]) parts.push_back({cuts[i], to, py::object()});
    }
    read_parts(parts, text, cuts.front(), dtypes);
    if (!parts_agree(parts, names)) return py::none();
    return join_parts(parts, date_columns);
}

}  // namespace hlv::node_socket
