#include "tableops/formula_rows.hpp"

#include "common/numpy_reading.hpp"

namespace hlv::tableops {

namespace {

py::object apply_with_pandas(py::handle df, py::handle row_function, const std::vector<py::object>& row_keys) {
    return hlv::numpy_frame(df, row_keys).attr("apply")(row_function, py::arg("axis") = 1);
}

bool list_like(py::handle value) {
    return !py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) && py::hasattr(value, "__len__") &&
           py::hasattr(value, "__iter__");
}

}  // namespace

py::object apply_rows(py::handle df, py::handle row_function, const std::vector<py::object>& row_keys) {
    const Py_ssize_t rows = py::len(df);
    py::object columns = df.attr("columns");
    if (rows == 0 || !columns.attr("is_unique").cast<bool>()) return apply_with_pandas(df, row_function, row_keys);
    // Each named column in its own kind and unit, as a column form reads it:
    // a frame's other columns take no part, and an integer column next to a
    // decimal one stays whole.
    std::vector<py::list> values;
    for (const py::object& key : row_keys)
        values.push_back(py::list(hlv::numpy_reading(df[key]).attr("tolist")()));
    py::list results(rows);
    PyObject* call = row_function.ptr();
    for (Py_ssize_t i = 0; i < rows; ++i) {
        py::dict row;
        for (std::size_t c = 0; c < row_keys.size(); ++c)
            PyDict_SetItem(row.ptr(), row_keys[c].ptr(), PyList_GET_ITEM(values[c].ptr(), i));
        PyObject* arg = row.ptr();
        PyObject* result = PyObject_Vectorcall(call, &arg, 1, nullptr);
        if (!result) throw py::error_already_set();
        PyList_SET_ITEM(results.ptr(), i, result);
        if (i == 0 && list_like(result)) return apply_with_pandas(df, row_function, row_keys);
    }
    return hlv::column_of_values(results, df.attr("index"));
}

}  // namespace hlv::tableops
