// A folder's CSV files joined into one frame, each column read as the files
// put into one file would read.  pandas' own concatenation makes Float64 of
// an Int64 part beside a float64 one, and float64 of an int64 part beside a
// part without the column or beside Python ints: whole numbers past 2**53
// lose their digits.  Here whole numbers stay whole by the rule of one file
// (csv_numbers.hpp: int64, Int64, UInt64, Python ints); beside true decimals
// they are doubles, each the nearest one, as one file reads them.
#include <pybind11/numpy.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/csv_numbers.hpp"
#include "common/pyutil.hpp"
#include "disk_file/support.hpp"

namespace hlv::disk_file {

namespace {

constexpr double kExactLimit = 9007199254740992.0;  // 2**53

enum class Part {
    missing,     // the file has no such column: a gap a row
    ints,        // a NumPy or nullable integer dtype
    python_ints, // objects: Python ints and gaps
    whole,       // float64 of whole numbers beside at least one gap, as a file of digits reads
    decimals,    // any other float64
    other,
};

// Whole numbers beside a gap, each a double exactly; a float64 part without
// a gap read texts that were no whole numbers (pandas gives int64 for those).
Part float_part(py::handle column) {
    auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(column.attr("to_numpy")());
    if (!values) throw py::error_already_set();
    const double* v = values.data();
    bool gap = false;
    for (py::ssize_t i = 0; i < values.size(); ++i) {
        if (std::isnan(v[i])) {
            gap = true;
        } else if (std::trunc(v[i]) != v[i] || std::fabs(v[i]) > kExactLimit || (v[i] == 0 && std::signbit(v[i]))) {
            return Part::decimals;
        }
    }
    return gap ? Part::whole : Part::decimals;
}

bool is_gap(PyObject* cell) { return cell == Py_None || (PyFloat_Check(cell) && std::isnan(PyFloat_AS_DOUBLE(cell))); }

Part object_part(py::handle column) {
    py::array cells_of = column.attr("to_numpy")(py::arg("dtype") = "object");
    auto** cells = static_cast<PyObject**>(cells_of.mutable_data());
    for (py::ssize_t i = 0; i < cells_of.size(); ++i)
        if (!PyLong_CheckExact(cells[i]) && !is_gap(cells[i])) return Part::other;
    return Part::python_ints;
}

Part kind_of(py::handle column) {
    if (column.is_none()) return Part::missing;
    py::object dtype = column.attr("dtype");
    const std::string kind = py::str(dtype.attr("kind"));
    if (kind == "i" || kind == "u") return Part::ints;
    if (!py::isinstance<py::dtype>(dtype)) return Part::other;
    if (kind == "f" && dtype.attr("itemsize").cast<int>() == 8) return float_part(column);
    if (kind == "O") return object_part(column);
    return Part::other;
}

// The part's values as Python ints, None at a gap.
py::object as_ints(py::handle column, Part part, py::ssize_t rows) {
    if (part == Part::missing) return import_attr("numpy", "full")(rows, py::none(), py::arg("dtype") = "object");
    if (part == Part::python_ints) return column.attr("to_numpy")(py::arg("dtype") = "object");
    py::object ints = part == Part::whole ? column.attr("astype")("Int64") : py::reinterpret_borrow<py::object>(column);
    return ints.attr("to_numpy")(py::arg("dtype") = "object", py::arg("na_value") = py::none());
}

// The part's values as doubles, each the nearest one, NaN at a gap.
py::object as_doubles(py::handle column, Part part, py::ssize_t rows) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (part == Part::missing) return import_attr("numpy", "full")(rows, nan);
    if (part != Part::python_ints)
        return column.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = nan);
    py::array cells_of = column.attr("to_numpy")(py::arg("dtype") = "object");
    auto** cells = static_cast<PyObject**>(cells_of.mutable_data());
    py::array_t<double> out(cells_of.size());
    double* d = out.mutable_data();
    for (py::ssize_t i = 0; i < cells_of.size(); ++i) {
        if (is_gap(cells[i])) {
            d[i] = nan;
            continue;
        }
        d[i] = PyLong_AsDouble(cells[i]);  // correctly rounded
        if (d[i] == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
            PyErr_Clear();
            d[i] = py::reinterpret_borrow<py::int_>(cells[i]) < py::int_(0) ? -HUGE_VAL : HUGE_VAL;
        }
    }
    return std::move(out);
}

// The joined column where pandas' concatenation may have lost digits, else None.
py::object joined_column(const std::vector<py::object>& parts, const std::vector<py::ssize_t>& rows, py::handle like) {
    std::vector<Part> kinds;
    bool whole_numbers = false, decimals = false, same_dtype = !parts[0].is_none();
    for (std::size_t k = 0; k < parts.size(); ++k) {
        kinds.push_back(kind_of(parts[k]));
        if (kinds.back() == Part::other) return py::none();
        whole_numbers |= kinds.back() == Part::ints || kinds.back() == Part::python_ints;
        decimals |= kinds.back() == Part::decimals;
        same_dtype = same_dtype && !parts[k].is_none() && parts[k].attr("dtype").equal(parts[0].attr("dtype"));
    }
    if (!whole_numbers || same_dtype) return py::none();
    const bool as_double = decimals;
    py::list pieces;
    for (std::size_t k = 0; k < parts.size(); ++k)
        pieces.append(as_double ? as_doubles(parts[k], kinds[k], rows[k]) : as_ints(parts[k], kinds[k], rows[k]));
    py::object values = import_attr("numpy", "concatenate")(pieces);
    py::object series = import_attr("pandas", "Series");
    if (!as_double) {
        py::object whole = whole_number_column(series(values, py::arg("index") = like.attr("index")), like);
        if (!whole.is_none()) return whole;
        // Whole numbers beside a gap that a double holds: float64, as one file reads them.
        pieces = py::list();
        for (std::size_t k = 0; k < parts.size(); ++k) pieces.append(as_doubles(parts[k], kinds[k], rows[k]));
        values = import_attr("numpy", "concatenate")(pieces);
    }
    return series(values, py::arg("index") = like.attr("index"), py::arg("name") = like.attr("name"), py::arg("copy") = false);
}

// pandas' concatenation, without its warning that a part whose column holds
// gaps alone will count for the dtype one day: the columns where that
// matters are joined here.
py::object concat_quietly(const py::list& frames) {
    py::object catcher = import_attr("warnings", "catch_warnings")();
    catcher.attr("__enter__")();
    try {
        import_attr("warnings", "filterwarnings")("ignore", py::arg("message") = "The behavior of DataFrame concatenation with empty or all-NA",
                                                  py::arg("category") = py::handle(PyExc_FutureWarning));
        py::object df = import_attr("pandas", "concat")(frames, py::arg("ignore_index") = true);
        catcher.attr("__exit__")(py::none(), py::none(), py::none());
        return df;
    } catch (py::error_already_set&) {
        catcher.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
}

}  // namespace

py::object join_csv_parts(const py::list& frames) {
    py::object df = concat_quietly(frames);
    if (py::len(frames) < 2) return df;
    std::vector<py::ssize_t> rows;
    for (py::handle frame : frames) rows.push_back(static_cast<py::ssize_t>(py::len(frame)));
    const py::list names = df.attr("columns").attr("tolist")();
    py::object positions = df.attr("iloc");
    for (std::size_t i = 0; i < py::len(names); ++i) {
        std::vector<py::object> parts;
        for (py::handle frame : frames) {
            py::object columns = frame.attr("columns");
            parts.push_back(columns.contains(names[i]) ? py::object(frame[names[i]]) : py::object(py::none()));
        }
        py::object like = positions[py::make_tuple(py::slice(), py::int_(i))];
        py::object joined = joined_column(parts, rows, like);
        if (!joined.is_none()) df.attr("isetitem")(py::int_(i), joined);
    }
    return df;
}

}  // namespace hlv::disk_file
