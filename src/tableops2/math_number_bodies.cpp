// Bodies of the number tests and conversions: ISEVEN, ISODD, VALUE, FLOAT,
// ISNUMBER, N and REPLACE_EMPTY_NUM.
#include "tableops2/math_support.hpp"

namespace hlv::tableops2 {

namespace {

// Whether a text reads whole as a number: a sign, digits (in groups of three
// after the first when commas part them), a fraction, an exponent.
bool number_text(PyObject* text) {
    const Py_ssize_t len = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    Py_ssize_t i = 0;
    auto at = [&](Py_ssize_t k) -> Py_UCS4 { return k < len ? PyUnicode_READ(kind, data, k) : 0; };
    auto digits = [&]() {
        const Py_ssize_t from = i;
        while (i < len && Py_UNICODE_ISDECIMAL(at(i))) ++i;
        return i - from;
    };
    if (at(i) == '+' || at(i) == '-') ++i;
    Py_ssize_t whole_digits = digits();
    if (whole_digits > 0 && whole_digits <= 3) {
        while (at(i) == ',') {
            ++i;
            if (digits() != 3) return false;
            whole_digits += 3;
        }
    }
    Py_ssize_t fraction_digits = 0;
    if (at(i) == '.') {
        ++i;
        fraction_digits = digits();
    }
    if (whole_digits + fraction_digits == 0) return false;
    if (at(i) == 'e' || at(i) == 'E') {
        ++i;
        if (at(i) == '+' || at(i) == '-') ++i;
        if (digits() == 0) return false;
    }
    return i == len;
}

// ISNUMBER: a number that is not missing (truth values are not numbers), or
// a text that reads as one.
bool is_number(PyObject* o) {
    if (PyUnicode_Check(o)) return number_text(o);
    if (PyBool_Check(o)) return false;
    if (PyLong_Check(o)) return true;
    if (PyFloat_Check(o)) return !std::isnan(PyFloat_AS_DOUBLE(o));
    const std::string_view type = Py_TYPE(o)->tp_name;
    if (type.rfind("numpy.", 0) != 0 || type.rfind("numpy.bool", 0) == 0) return false;
    if (PyIndex_Check(o)) return true;
    if (!Py_TYPE(o)->tp_as_number || !Py_TYPE(o)->tp_as_number->nb_float) return false;
    const double x = PyFloat_AsDouble(o);
    if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return !std::isnan(x);
}

py::object isnumber_of(py::handle x) { return py::bool_(is_number(x.ptr())); }

// The integer part of a float or a float column; anything else as it is.
py::object integer_part(py::handle n) {
    if (PyFloat_Check(n.ptr())) return own(PyFloat_FromDouble(std::trunc(PyFloat_AS_DOUBLE(n.ptr()))));
    if (py::hasattr(n, "dtype") && dtype_kind(n) == 'f') return array_lib(n).attr("trunc")(n);
    return py::reinterpret_borrow<py::object>(n);
}

// N: a truth value, then a number, then a spreadsheet day number of a
// "%Y-%m-%d %H:%M:%S" text, else None.
py::object n_of(py::handle x) {
    if (x.ptr() == Py_True) return num(1);
    if (x.ptr() == Py_False) return num(0);
    try {
        const py::object f = own(PyNumber_Float(x.ptr()));
        const py::object i = own(PyNumber_Long(f.ptr()));
        const int same = PyObject_RichCompareBool(i.ptr(), f.ptr(), Py_EQ);
        if (same < 0) throw py::error_already_set();
        return same ? i : f;
    } catch (py::error_already_set&) {
    }
    try {
        const py::object datetime = module("halvoracore.tableops2").attr("datetime");
        const py::object when = with_builtins(datetime.attr("strptime"), x, py::str("%Y-%m-%d %H:%M:%S"));
        const py::object delta = own(PyNumber_Subtract(when.ptr(), datetime(1900, 1, 1).ptr()));
        return own(PyNumber_Add(delta.attr("days").ptr(), num(2).ptr()));
    } catch (py::error_already_set&) {
    }
    return py::none();
}

// The column form applies the same test to every element, natively.
py::object isnumber_fast(Args& a) {
    if (!py::hasattr(a[2], "dtype")) return isnumber_of(a[2]);
    return map_elements(a[2], [](py::handle v) { return isnumber_of(v); }, "bool");
}

py::object float_fast(Args& a) {
    const py::object lib = array_lib(a[2]);
    return as_array(lib, a[2]).attr("astype")(
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyFloat_Type)));
}

// REPLACE_EMPTY_NUM column-wise: every missing entry replaced (a column
// replacement row by row, on the index), infinities kept as they are.
py::object replace_empty_num_fast(Args& a) {
    const py::object &col = a[2], &replacement = a[3];
    if (!py::hasattr(col, "dtype")) return is_missing(col.ptr()) ? replacement : col;
    if (is_series(col)) return col.attr("where")(col.attr("notna")(), replacement);
    const py::object lib = array_lib(col);
    const py::object missing = gpu_kind(col) ? lib.attr("isnan")(col) : module("pandas").attr("isna")(col);
    return lib.attr("where")(missing, replacement, col);
}

}  // namespace

void add_number_bodies(Bodies& b) {
    // ISEVEN and ISODD test the integer part: 2.5 is even.  A text is no
    // number, whatever its own % formatting would make of the 2.
    const auto parity = [](const char* formula, int op) {
        return [formula, op](py::handle n) {
            if (PyUnicode_Check(n.ptr()))
                hlv::raise(PyExc_TypeError, std::string(formula) + " needs a number, not " + Py_TYPE(n.ptr())->tp_name);
            const py::object whole_part = integer_part(n);
            const py::object rest = own(PyNumber_Remainder(whole_part.ptr(), num(2).ptr()));
            return own(PyObject_RichCompare(rest.ptr(), num(0).ptr(), op));
        };
    };
    b["hlv_iseven"] = [even = parity("ISEVEN", Py_EQ)](Args& a) { return even(a[0]); };
    b["hlv_iseven_fast"] = [even = parity("ISEVEN", Py_EQ)](Args& a) { return even(a[2]); };
    b["hlv_isodd"] = [odd = parity("ISODD", Py_NE)](Args& a) { return odd(a[0]); };
    b["hlv_isodd_fast"] = [odd = parity("ISODD", Py_NE)](Args& a) { return odd(a[2]); };
    for (const char* name : {"hlv_value", "hlv_float"}) b[name] = [](Args& a) { return own(PyNumber_Float(a[0].ptr())); };
    b["hlv_value_fast"] = float_fast;
    b["hlv_float_fast"] = float_fast;
    b["hlv_isnumber"] = [](Args& a) { return isnumber_of(a[0]); };
    b["hlv_isnumber_fast"] = isnumber_fast;
    b["hlv_n"] = [](Args& a) { return n_of(a[0]); };
    b["hlv_replace_empty_num"] = [](Args& a) { return is_missing(a[0].ptr()) ? a[1] : a[0]; };
    b["hlv_replace_empty_num_fast"] = replace_empty_num_fast;
}

}  // namespace hlv::tableops2
