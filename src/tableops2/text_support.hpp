// What the text body families share.
//
// Row-wise forms use the methods of Python's own text type (through the C
// API, so there is no Python frame per call); case mapping, character classes
// and slicing are Python's.  Column-wise forms make the text argument a text
// column and call one operation of its `str` accessor, or of the array
// library, for the whole column.  In both forms a missing text stays
// missing (keep_missing_texts, text_missing.cpp).
#pragma once
#include "tableops2/bodies.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/logic_truth.hpp"

#include <string>

namespace hlv::tableops2 {

py::str name_of(const char* text);

py::object empty_text();

py::object str_type();

// A method of the text type by name, with the type's own method object for
// exact texts; anything else looks the method up as Python would.
struct TextMethod {
    explicit TextMethod(const char* method)
        : name(name_of(method)), of_str(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type)).attr(name)) {}
    py::str name;
    py::object of_str;
};

// `obj.name(a[from], ..., a[last])`; `of_str`, where given, is the text
// type's own method, called straight away on an exact text.
py::object call_with_slots(py::handle obj, py::handle name, Args& a, std::size_t from, PyObject* of_str = nullptr);

py::object call_with_slots(py::handle obj, const TextMethod& method, Args& a, std::size_t from);

py::object slice(py::handle start, py::handle stop, py::handle step = py::none());

// `obj[start:stop]` as the compiled original slices: a value without item
// access fails with "'<type>' object is unsliceable".
py::object slice_of(py::handle obj, py::handle start, py::handle stop);

py::object add(py::handle x, py::handle y);
py::object sub(py::handle x, long y);

// The text column convention: the argument in slot `slot` made a "string"
// column of the frame's length (a column passes unchanged), then its accessor.
py::object text_accessor(Args& a, std::size_t slot);

// Column forms that are one accessor operation with the remaining arguments.
struct AccessorOp {
    const char* name;
    const char* op;
};

// Registers the column form of each.
template <std::size_t N>
void add_accessor_ops(Bodies& b, const AccessorOp (&ops)[N]) {
    for (const AccessorOp& op : ops) {
        b[std::string("hlv_") + op.name + "_fast"] = [op = name_of(op.op)](Args& a) {
            return call_with_slots(text_accessor(a, 2), op, a, 3);
        };
    }
}

Py_ssize_t text_length(py::handle text);

// A padding to `width` characters longer than a spreadsheet's text, refused
// unless the text is that long already.
void check_width(const char* formula, py::handle width, double length);

// Methods that answer an exact float (a missing number) at once.
enum class OnFloat { empty_text, false_value, zero };

// `padding` names the formula of a method whose first argument is a width.
struct GuardedOp {
    const char* name;
    const char* method;
    OnFloat on_float;
    const char* padding = nullptr;
};

py::object float_answer(OnFloat kind);

// Registers the row form of each: an exact float is answered at once, a
// width is bounded, anything else goes to the method.
template <std::size_t N>
void add_guarded_ops(Bodies& b, const GuardedOp (&ops)[N]) {
    for (const GuardedOp& op : ops) {
        b[std::string("hlv_") + op.name] = [m = TextMethod(op.method), op](Args& a) {
            if (exact_float(a[0])) return float_answer(op.on_float);
            if (op.padding) check_width(op.padding, a[1], static_cast<double>(text_length(a[0])));
            return call_with_slots(a[0], m, a, 1);
        };
    }
}

// A text column's values with `fn` applied to each text; a missing value
// stays missing.  The column keeps its index; the result's dtype is the one
// pandas' own text operations give: "string" (texts) or "Int64" (numbers)
// for a "string" column, the inferred one otherwise.
template <typename F>
py::object map_texts(Args& a, std::size_t slot, F&& fn, bool gives_text = true) {
    const py::object col = tableops().attr("get_column")(tableops().attr("get_pdx")(a[0]), a[1], "string", a[slot]);
    col.attr("str");  // the accessor refuses a column that holds no texts
    const py::object out = map_elements(col, [&](py::handle v) {
        return PyUnicode_Check(v.ptr()) ? py::object(fn(v)) : py::reinterpret_borrow<py::object>(v);
    }, "object");
    if (py::str(col.attr("dtype")).cast<std::string>() == "string")
        return out.attr("astype")(gives_text ? col.attr("dtype") : py::str("Int64"));
    return gives_text ? out : py::object(out.attr("infer_objects")());
}

// The lengths of a text column's texts as floats, NaN where one is missing.
py::object text_lengths(const py::object& accessor);

// The largest of an array, missing values left out; 0 for none.
double largest(const py::object& numpy, const py::object& values);

}  // namespace hlv::tableops2
