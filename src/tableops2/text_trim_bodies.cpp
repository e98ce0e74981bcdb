// Bodies of the functions that trim, clean and pad texts: TRIM, LTRIM,
// RTRIM, CLEAN, RJUST, LJUST, ZFILL and PAD.
#include "tableops2/text_support.hpp"

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

const AccessorOp accessor_ops[] = {
    {"ltrim", "lstrip"}, {"rtrim", "rstrip"},
};

// Column forms that pad to a width: an accessor operation, the width bounded.
struct PaddingOp {
    const char* name;
    const char* formula;
};

const PaddingOp padding_ops[] = {{"rjust", "RJUST"}, {"ljust", "LJUST"}, {"zfill", "ZFILL"}, {"pad", "PAD"}};

const GuardedOp guarded_ops[] = {
    {"rjust", "rjust", OnFloat::empty_text, "RJUST"}, {"ljust", "ljust", OnFloat::empty_text, "LJUST"},
    {"zfill", "zfill", OnFloat::empty_text, "ZFILL"}, {"ltrim", "lstrip", OnFloat::empty_text},
    {"rtrim", "rstrip", OnFloat::empty_text},
};

py::object pad_of(Args& a) {
    if (exact_float(a[0])) return empty_text();
    check_width("PAD", a[1], static_cast<double>(text_length(a[0])));
    static const char* const sides[][2] = {{"right", "ljust"}, {"left", "rjust"}, {"both", "center"}};
    for (const auto& side : sides) {
        const int eq = PyObject_RichCompareBool(a[2].ptr(), py::str(side[0]).ptr(), Py_EQ);
        if (eq < 0) throw py::error_already_set();
        if (eq) return call_method(a[0], py::str(side[1]), a[1], a[3]);
    }
    return empty_text();
}

// CLEAN drops the control characters (category Cc: U+0000 to U+001F and
// U+007F to U+009F), walking the value itself; everything printable stays.
py::object clean_of(py::handle t) {
    py::list kept;
    for (py::handle ch : py::reinterpret_borrow<py::iterable>(t)) {
        if (!PyUnicode_Check(ch.ptr()) || PyUnicode_GET_LENGTH(ch.ptr()) != 1) {
            PyErr_Format(PyExc_TypeError, "CLEAN needs a text, not %.200s", Py_TYPE(t.ptr())->tp_name);
            throw py::error_already_set();
        }
        const Py_UCS4 c = PyUnicode_READ_CHAR(ch.ptr(), 0);
        if (c > 0x1f && (c < 0x7f || c > 0x9f)) kept.append(ch);
    }
    return empty_text().attr("join")(kept);
}

// TRIM: white space off both ends, and every run of spaces between words
// made one space.  Other white space inside (a tab, a line break) stays.
py::object trim_of(py::handle t) {
    const py::object stripped = call_method(t, py::str("strip"));
    if (!PyUnicode_Check(stripped.ptr())) return stripped;
    const Py_ssize_t len = PyUnicode_GET_LENGTH(stripped.ptr());
    std::u32string out;
    out.reserve(static_cast<std::size_t>(len));
    for (Py_ssize_t i = 0; i < len; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(stripped.ptr(), i);
        if (c == ' ' && !out.empty() && out.back() == U' ') continue;
        out.push_back(c);
    }
    if (static_cast<Py_ssize_t>(out.size()) == len) return stripped;
    return own(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.data(), static_cast<Py_ssize_t>(out.size())));
}

// The column forms that pad to a width: the width refused as the row forms
// refuse it, against the column's longest text.
py::object padded_fast(Args& a, const py::str& op, const char* formula) {
    const py::object accessor = text_accessor(a, 2);
    check_width(formula, a[3], largest(module("numpy"), text_lengths(accessor)));
    return call_with_slots(accessor, op, a, 3);
}

}  // namespace

void add_trim_bodies(Bodies& b) {
    add_accessor_ops(b, accessor_ops);
    add_guarded_ops(b, guarded_ops);
    b["hlv_pad"] = pad_of;
    for (const PaddingOp& op : padding_ops)
        b[std::string("hlv_") + op.name + "_fast"] = [name = name_of(op.name), op](Args& a) {
            return padded_fast(a, name, op.formula);
        };

    b["hlv_trim"] = [](Args& a) { return trim_of(a[0]); };
    b["hlv_trim_fast"] = [](Args& a) {
        const py::object lib = array_lib(a[2]);
        if (!lib.is(module("numpy"))) return py::object(lib.attr("char").attr("strip")(a[2], "chars"_a = py::none()));
        // Texts are trimmed element by element by TRIM's own rule (NumPy 2's
        // char.strip has no loop for object arrays, and keeps inner runs); a
        // missing entry stays missing.
        const py::object values = lib.attr("asarray")(a[2]);
        if (values.attr("ndim").cast<int>() == 0) return trim_of(a[2]);
        const py::object out = map_elements(is_series(a[2]) ? py::object(a[2]) : values, [](py::handle v) {
            return is_missing(v.ptr()) ? py::reinterpret_borrow<py::object>(v) : trim_of(v);
        }, "object");
        return dtype_kind(values) == 'U' ? py::object(out.attr("astype")("U")) : out;
    };
    b["hlv_clean"] = [](Args& a) { return clean_of(a[0]); };
}

}  // namespace hlv::tableops2
