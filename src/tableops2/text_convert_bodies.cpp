// Bodies of the text conversions and the value-type tests: T, TEXT, STR,
// CHAR, UNICHAR, CODE, UNICODE, ISTEXT, ISNONTEXT, ISBLANK and TYPE.
#include "tableops2/text_support.hpp"

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

// T: a text as it is, "" for anything else.
py::object t_of(py::handle t) {
    return PyUnicode_Check(t.ptr()) ? py::reinterpret_borrow<py::object>(t) : empty_text();
}

// CHAR: the character of a code point.  A code held as a whole float (an
// integer column with gaps is a float column) is that whole number; any
// other value goes to `chr`, which refuses it with its own error.
py::object chr_of(py::handle n) {
    if (PyFloat_Check(n.ptr())) {
        const double x = PyFloat_AS_DOUBLE(n.ptr());
        if (std::isfinite(x) && x == std::trunc(x)) return chr_of(own(PyLong_FromDouble(x)));
    }
    if (PyLong_CheckExact(n.ptr())) {
        int overflow = 0;
        const long v = PyLong_AsLongAndOverflow(n.ptr(), &overflow);
        if (!overflow && v >= 0 && v <= 0x10ffff) return own(PyUnicode_FromOrdinal(static_cast<int>(v)));
    }
    return module("builtins").attr("chr")(n);
}

// `result` with the missing entries of `source` (of the same shape) put
// back: a conversion to text writes them as "nan", "None" or "NaT".  GPU
// columns keep their nulls themselves.
py::object with_missing_of(const py::object& source, const py::object& result) {
    if (gpu_kind(source)) return result;
    const py::object mask = module("pandas").attr("isna")(source);
    if (!truth(mask.attr("any")())) return result;
    if (is_series(result)) return result.attr("mask")(mask, source);
    py::object out = result.attr("astype")("object");
    out[mask] = module("numpy").attr("asarray")(source, "dtype"_a = "object")[mask];
    return out;
}

// `fn` of each value of a column, held as objects, a gap staying a gap.
py::object each_present(py::handle col, py::object (*fn)(py::handle)) {
    return map_elements(col, [fn](py::handle v) {
        return is_missing(v.ptr()) ? py::reinterpret_borrow<py::object>(v) : fn(v);
    }, "object");
}

// CHAR's column form: each code's character, as objects: NumPy's own text
// type drops a trailing "\0".
py::object chr_fast(Args& a) { return each_present(a[2], chr_of); }

// Date-times and durations as the row form writes them, each the text of
// pandas' own time stamp or span: NumPy writes a span as a count of its
// unit, and pandas' conversion of a whole column writes its dates alike.
bool of_time(py::handle values) {
    if (!py::hasattr(values, "dtype") || gpu_kind(values) || py::getattr(values, "ndim", py::int_(0)).cast<long>() < 1)
        return false;
    const char kind = dtype_kind(values);
    return kind == 'M' || kind == 'm';
}

py::object times_as_texts(const py::object& values) {
    const py::object boxed = is_series(values) ? values : module("pandas").attr("Series")(values);
    const py::object texts = each_present(boxed, text_of);
    return is_series(values) ? texts : py::object(texts.attr("to_numpy")());
}

py::object code_of(py::handle t) {
    const py::object first = slice_of(text_of(t), py::none(), py::int_(1));
    const Py_ssize_t len = PyUnicode_GET_LENGTH(first.ptr());
    if (len != 1) {
        PyErr_Format(PyExc_ValueError, "only single character unicode strings can be converted to Py_UCS4, got length %zd", len);
        throw py::error_already_set();
    }
    return py::int_(PyUnicode_READ_CHAR(first.ptr(), 0));
}

// ISBLANK: a missing value; the empty text is a text, as in a column.
py::object isblank_of(py::handle t) {
    if (PyUnicode_Check(t.ptr())) return py::bool_(false);
    if (t.is_none()) return py::bool_(true);
    return module("halvoracore.tableops2").attr("pd").attr("isna")(t);
}

}  // namespace

void add_convert_bodies(Bodies& b) {
    b["hlv_t"] = [](Args& a) { return t_of(a[0]); };
    b["hlv_text"] = [](Args& a) { return text_of(a[0]); };
    b["hlv_text_fast"] = [](Args& a) {
        const py::object t2 = tableops();
        const py::object col = t2.attr("get_column")(t2.attr("get_pdx")(a[0]), a[1], "", a[2]);
        if (of_time(col)) return times_as_texts(col);
        return with_missing_of(col, col.attr("astype")(str_type()));
    };
    b["hlv_str"] = [](Args& a) { return text_of(a[0]); };
    b["hlv_str_fast"] = [](Args& a) {
        if (of_time(a[2])) return times_as_texts(a[2]);
        const py::object values = as_array(array_lib(a[2]), a[2]);
        return with_missing_of(values, values.attr("astype")(str_type()));
    };
    for (const char* name : {"hlv_char", "hlv_unichar"}) b[name] = [](Args& a) { return chr_of(a[0]); };
    b["hlv_char_fast"] = chr_fast;
    b["hlv_unichar_fast"] = chr_fast;
    for (const char* name : {"hlv_code", "hlv_unicode"}) b[name] = [](Args& a) { return code_of(a[0]); };
    b["hlv_istext"] = [](Args& a) { return py::object(py::bool_(PyUnicode_Check(a[0].ptr()))); };
    b["hlv_isnontext"] = [](Args& a) { return py::object(py::bool_(!PyUnicode_Check(a[0].ptr()))); };
    b["hlv_isblank"] = [](Args& a) { return isblank_of(a[0]); };
    b["hlv_isblank_fast"] = [](Args& a) {
        return py::object(module("halvoracore.tableops2").attr("pd").attr("isna")(a[2]));
    };
    b["hlv_type"] = [](Args& a) { return py::object(py::type::handle_of(a[0]).attr("__name__")); };
}

}  // namespace hlv::tableops2
