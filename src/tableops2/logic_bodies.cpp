// Bodies of the logic formula functions.
//
// Row-wise forms are Python's truth test and comparison operators through the
// C API.  Column-wise forms hand the arguments, columns or single values, to
// the array library's element-wise logical functions (CuPy when the first
// argument is a GPU column), so a single value takes part by broadcasting.
// XOR is the odd-count parity in both forms.  IFNA fills missing values
// only: the empty text is a text.
#include "common/object_fills.hpp"
#include "tableops2/bodies.hpp"
#include "tableops2/date_units.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/logic_truth.hpp"

namespace hlv::tableops2 {

namespace {

py::object bool_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBool_Type)); }

// AND and OR row by row: the first argument whose truth is `decisive` ends
// the call with that truth; without one the result is its opposite.
py::object connective(const py::tuple& args, bool decisive) {
    for (py::handle v : args)
        if (truth(v) == decisive) return py::bool_(decisive);
    return py::bool_(!decisive);
}

void need_two(const py::tuple& args) {
    if (args.size() < 2) hlv::raise(PyExc_NotImplementedError, "XOR needs at least 2 arguments");
}

// True when an odd number of the arguments are true, as the column form.
py::object xor_rows(const py::tuple& args) {
    need_two(args);
    bool odd = false;
    for (py::handle v : args) odd ^= truth(v);
    return py::bool_(odd);
}

// The first argument combined with each following one, left to right, by the
// array library's `ufunc`; the library is the first argument's.  Without any
// argument the read of the first raises the tuple's IndexError.
py::object fold_columns(const py::tuple& args, const char* ufunc) {
    py::object acc = own(PySequence_GetItem(args.ptr(), 0));
    const py::object fn = array_lib(acc).attr(ufunc);
    for (std::size_t i = 1; i < args.size(); ++i) acc = fn(acc, args[i]);
    return acc;
}

// A truth value, the interpreter's or NumPy's.
bool logical(py::handle x) {
    return PyBool_Check(x.ptr()) || PyObject_IsInstance(x.ptr(), module("numpy").attr("bool_").ptr()) == 1;
}

py::object islogical_fast(py::handle x) {
    PyObject* dtype = PyObject_GetAttrString(x.ptr(), "dtype");
    // An object column may hold truth values among others: each is tested.
    if (dtype && dtype_kind(x) == 'O') {
        Py_DECREF(dtype);
        return map_elements(x, [](py::handle v) { return py::bool_(logical(v)); }, "bool");
    }
    if (dtype) return own(PyObject_RichCompare(own(dtype).ptr(), bool_type().ptr(), Py_EQ));
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::bool_(Py_TYPE(x.ptr()) == &PyBool_Type);
}

// IFNA row by row: a missing value of any kind (a row of a number column
// holds NaN, never None) is replaced; the empty text is a text, as in a column.
py::object ifna_row(py::handle value, py::handle value_if_none) {
    return py::reinterpret_borrow<py::object>(is_missing(value.ptr()) ? value_if_none : value);
}

// IFNA column-wise: the missing entries (None, NaN, NaT, pd.NA) of the
// column filled with the replacement as the row form gives it: a single
// number or text as itself, a replacement column (or NumPy value) row by row.
py::object ifna_fast(Args& a) {
    const py::object t2 = tableops();
    const py::object pdx = t2.attr("get_pdx")(a[0]);
    const py::object get_column = t2.attr("get_column");
    const py::object column = get_column(pdx, a[1], "", a[2]);
    // An object column's values keep their kinds (object_fills.hpp).
    if (PyLong_Check(a[3].ptr()) || PyFloat_Check(a[3].ptr()) || PyUnicode_Check(a[3].ptr()))
        return hlv::gaps_filled(column, a[3]);
    // pandas cannot fill nanosecond date-times with dates of a coarser unit.
    const auto [filled, fill] = alike_dates(column, get_column(pdx, a[1], "", a[3]));
    if (!py::hasattr(filled, "dtype") || !py::str(filled.attr("dtype")).equal(py::str("object")))
        return filled.attr("fillna")(fill);
    // A fill row by row; only a column without gaps left takes the dtype its
    // values share.
    py::object out = filled.attr("where")(filled.attr("notna")(), fill);
    return py::bool_(out.attr("isna")().attr("any")()) ? out : hlv::objects_narrowed(out);
}

bool is_array(py::handle x) { return py::hasattr(x, "shape") && py::len(x.attr("shape")) > 0; }

// Where an operand is one missing value, a comparison reads it as NumPy
// reads NaN: false on every row, and true for "unequal".
py::object every_row(py::handle x, py::handle y, bool value) {
    for (py::handle v : {x, y}) {
        if (PyObject_IsInstance(v.ptr(), module("pandas").attr("Series").ptr()) == 1)
            return module("pandas").attr("Series")(value, py::arg("index") = v.attr("index"), py::arg("dtype") = "bool");
        if (is_array(v)) return module("numpy").attr("full")(v.attr("shape"), value);
    }
    return py::bool_(value);
}

bool either_missing(py::handle x, py::handle y) { return is_missing(x.ptr()) || is_missing(y.ptr()); }

// Row by row a remainder by zero is missing, as NumPy's float remainder
// gives it, so no row is the nth.
py::object is_nth_row(py::handle col, py::handle nth) {
    if (either_missing(col, nth)) return py::bool_(false);
    PyObject* rest = PyNumber_Remainder(col.ptr(), nth.ptr());
    if (!rest && PyErr_ExceptionMatches(PyExc_ZeroDivisionError)) {
        PyErr_Clear();
        return py::bool_(false);
    }
    return own(PyObject_RichCompare(own(rest).ptr(), py::int_(0).ptr(), Py_EQ));
}

// Column-wise NumPy's integer remainder by zero is 0: those rows are masked.
py::object is_nth_columns(py::handle col, py::handle nth) {
    if (either_missing(col, nth)) return every_row(col, nth, false);
    // Values that are not numbers (texts, dates) are read as the row form reads them.
    const char kind = dtype_kind(col);
    if (is_array(col) && kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        hlv::raise(PyExc_TypeError, "IS_NTH_ELEMENT of values that are not numbers is read a row at a time");
    const py::object zero = py::int_(0);
    const bool column = is_array(nth);
    if (!column && PyObject_RichCompareBool(nth.ptr(), zero.ptr(), Py_EQ) == 1) return every_row(col, nth, false);
    if (PyErr_Occurred()) throw py::error_already_set();
    const py::object rest = own(PyNumber_Remainder(col.ptr(), nth.ptr()));
    const py::object nth_row = own(PyObject_RichCompare(rest.ptr(), zero.ptr(), Py_EQ));
    if (!column) return nth_row;
    return own(PyNumber_And(nth_row.ptr(), own(PyObject_RichCompare(nth.ptr(), zero.ptr(), Py_NE)).ptr()));
}

py::object compare_rows(py::handle x, py::handle y, int op) {
    if (either_missing(x, y)) return py::bool_(op == Py_NE);
    return own(PyObject_RichCompare(x.ptr(), y.ptr(), op));
}

// pandas reads a text met by a column of dates or durations as one, where
// the row form holds a text and a date unequal and without order: such a
// column is compared as its values, one by one, as the row form compares them.
py::object comparable(py::handle x, py::handle other) {
    const py::object value = py::reinterpret_borrow<py::object>(x);
    const char kind = dtype_kind(x), other_kind = dtype_kind(other);
    const bool text = PyUnicode_Check(other.ptr()) || other_kind == 'U' || (other_kind == 'O' && is_array(other));
    if ((kind != 'M' && kind != 'm') || !is_array(x) || !text) return value;
    const py::object pandas = module("pandas");
    if (PyObject_IsInstance(x.ptr(), pandas.attr("Series").ptr()) == 1) return value.attr("astype")("object");
    return pandas.attr("array")(value).attr("astype")("object");
}

py::object compare_columns(py::handle x, py::handle y, int op) {
    if (either_missing(x, y)) return every_row(x, y, op == Py_NE);
    return own(PyObject_RichCompare(comparable(x, y).ptr(), comparable(y, x).ptr(), op));
}

struct Comparison {
    const char* name;
    int op;
};

// IF's condition: a missing value is not true, where NumPy would take NaN's
// truth; every other value keeps its own.
py::object present_truth(const py::object& condition) {
    if (!py::hasattr(condition, "dtype")) return is_missing(condition.ptr()) ? py::object(py::bool_(false)) : condition;
    const char kind = dtype_kind(condition);
    if (kind == 'b' || kind == 'i' || kind == 'u') return condition;
    const py::object numpy = module("numpy");
    const py::object missing = module("pandas").attr("isna")(condition);
    if (!truth(numpy.attr("any")(missing))) return condition;
    return numpy.attr("where")(missing, false, condition).attr("astype")("bool");
}

const Comparison comparisons[] = {
    {"is_equal", Py_EQ},       {"is_unequal", Py_NE},       {"is_lt_or_eq", Py_LE},
    {"is_gt_or_eq", Py_GE},    {"is_greater_than", Py_GT},  {"is_less_than", Py_LT},
};

}  // namespace

void add_logic_bodies(Bodies& b) {
    b["hlv_if"] = [](Args& a) { return !is_missing(a[0].ptr()) && truth(a[0]) ? a[1] : a[2]; };
    b["hlv_if_fast"] = [](Args& a) {
        // NumPy would take two date-time units to the finer one by a cast
        // that wraps what that unit cannot hold.
        // A single date meets a date column as NumPy's own date.
        const auto numpy_date = [](const py::object& x) {
            if (py::hasattr(x, "dtype") || !is_date(x)) return x;
            return py::object(module("pandas").attr("Timestamp")(x).attr("to_datetime64")());
        };
        const auto [yes, no] = alike_dates(numpy_date(a[3]), numpy_date(a[4]));
        return module("numpy").attr("where")(present_truth(a[2]), yes, no);
    };
    b["hlv_and"] = [](Args& a) { return connective(a[0], false); };
    b["hlv_and_fast"] = [](Args& a) { return fold_columns(a[2], "logical_and"); };
    b["hlv_or"] = [](Args& a) { return connective(a[0], true); };
    b["hlv_or_fast"] = [](Args& a) { return fold_columns(a[2], "logical_or"); };
    b["hlv_xor"] = [](Args& a) { return xor_rows(a[0]); };
    b["hlv_xor_fast"] = [](Args& a) {
        need_two(a[2]);
        return fold_columns(a[2], "logical_xor");
    };
    b["hlv_not"] = [](Args& a) { return py::object(py::bool_(!truth(a[0]))); };
    b["hlv_not_fast"] = [](Args& a) { return array_lib(a[2]).attr("logical_not")(a[2]); };

    for (const char* name : {"hlv_iserr", "hlv_iserror"}) b[name] = [](Args&) { return py::object(py::bool_(false)); };
    b["hlv_islogical"] = [](Args& a) { return py::object(py::bool_(logical(a[0]))); };
    b["hlv_islogical_fast"] = [](Args& a) { return islogical_fast(a[2]); };
    b["hlv_is_nth_element"] = [](Args& a) { return is_nth_row(a[0], a[1]); };
    b["hlv_is_nth_element_fast"] = [](Args& a) { return is_nth_columns(a[2], a[3]); };
    b["hlv_ifna"] = [](Args& a) { return ifna_row(a[0], a[1]); };
    b["hlv_ifna_fast"] = ifna_fast;

    // TRUE and FALSE give the same single value in both forms.
    for (const bool v : {true, false}) {
        const std::string name = v ? "hlv_true" : "hlv_false";
        b[name] = b[name + "_fast"] = [v](Args&) { return py::object(py::bool_(v)); };
    }
    b["hlv_na"] = [](Args&) { return py::none(); };
    b["hlv_na_fast"] = [](Args&) { return module("numpy").attr("nan"); };

    for (const Comparison& c : comparisons) {
        const std::string name = std::string("hlv_") + c.name;
        b[name] = [op = c.op](Args& a) { return compare_rows(a[0], a[1], op); };
        b[name + "_fast"] = [op = c.op](Args& a) { return compare_columns(a[2], a[3], op); };
    }
}

}  // namespace hlv::tableops2
