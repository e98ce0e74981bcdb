// JSON tables read as their text wrote each number.  pandas' JSON reader
// makes whole numbers beside a null float64, and its exact float parser
// refuses subnormal numbers, after which the fast one misses the nearest
// double of some texts.  Where either may have happened, a table of records
// is read again by Python's own JSON parser, whose numbers are exact.
#include "common/csv_numbers.hpp"
#include "common/pyutil.hpp"
#include "disk_file/support.hpp"

namespace hlv::disk_file {

namespace {

// The records of the file, one a row of `df`; None for any other layout.
py::object records_of(py::handle name, py::handle df) {
    py::object file = import_attr("builtins", "open")(name, "r", py::arg("encoding") = "utf-8");
    py::object records = closing(file, [&] { return import_attr("json", "load")(file); });
    if (!PyList_Check(records.ptr()) || py::len(records) != py::len(df)) return py::none();
    for (py::handle record : records)
        if (!PyDict_Check(record.ptr())) return py::none();
    py::object index = df.attr("index");
    if (!py::isinstance(index, import_attr("pandas", "RangeIndex")) || index.attr("start").cast<long long>() != 0 ||
        index.attr("step").cast<long long>() != 1)
        return py::none();
    return records;
}

// The named field of every record: None where a record lacks it.
py::object field_of(const py::object& records, py::handle key) {
    py::list values;
    for (py::handle record : records) {
        PyObject* value = PyDict_GetItemWithError(record.ptr(), key.ptr());
        if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
        values.append(value == nullptr ? py::none() : py::reinterpret_borrow<py::object>(value));
    }
    return import_attr("pandas", "Series")(values, py::arg("dtype") = "object");
}

// Doubles and whole numbers beside nulls as Python parsed them, as float64;
// None when a field holds anything else.
py::object exact_floats(const py::object& values, py::handle like) {
    for (py::handle value : values.attr("tolist")()) {
        const bool number = PyFloat_Check(value.ptr()) || (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()));
        if (!number && !value.is_none()) return py::none();
    }
    return import_attr("pandas", "Series")(values, py::arg("index") = like.attr("index"), py::arg("name") = like.attr("name"),
                                           py::arg("dtype") = "float64");
}

py::object numbers_of_records(py::object df, py::handle name, const NumberScan& scan, bool precise) {
    py::list whole = columns_that_may_have_lost(df, scan);
    if (precise && py::len(whole) == 0) return df;
    py::object records = records_of(name, df);
    if (records.is_none()) return df;
    py::object positions = df.attr("iloc");
    for (Py_ssize_t i : columns_of_dtype(df, 'f', 8)) {
        py::object column = positions[py::make_tuple(py::slice(), i)];
        const bool lost = whole.contains(py::int_(i));
        if (!lost && precise) continue;
        py::object values = field_of(records, column.attr("name"));
        py::object read = lost ? whole_number_column(values, column) : py::none();
        if (read.is_none()) read = exact_floats(values, column);
        if (!read.is_none()) df.attr("isetitem")(i, read);
    }
    return df;
}

}  // namespace

py::object load_json(py::handle name) {
    py::object read_json = import_attr("pandas", "read_json");
    py::object df;
    bool precise = true;
    try {
        df = read_json(name, py::arg("precise_float") = true);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        precise = false;
    }
    if (!precise) df = read_json(name);
    if (!py::isinstance(df, import_attr("pandas", "DataFrame"))) return df;
    return numbers_of_records(df, name, scan_file_numbers(name, py::str("utf-8")), precise);
}

}  // namespace hlv::disk_file
