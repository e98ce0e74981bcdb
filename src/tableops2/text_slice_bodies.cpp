// Bodies of the functions that measure texts and take pieces of them by
// position: LEFT, RIGHT, MID, LEN, SLICE and SLICE_REPL.
#include "tableops2/text_support.hpp"

namespace hlv::tableops2 {

namespace {

const AccessorOp accessor_ops[] = {
    {"len", "len"}, {"slice", "slice"},
};

// The text's slice before `start` and from `stop` on, `repl` between, as
// Python slices: pandas' slice_replace would start the rest at `start` where
// the slice between is empty.
py::object slice_replaced(py::handle text, py::handle start, py::handle stop, py::handle repl) {
    return add(add(slice_of(text, py::none(), start), repl), slice_of(text, stop, py::none()));
}

}  // namespace

void add_slice_bodies(Bodies& b) {
    add_accessor_ops(b, accessor_ops);

    b["hlv_left"] = [](Args& a) { return slice_of(a[0], py::none(), a[1]); };
    b["hlv_left_fast"] = [](Args& a) {
        return own(PyObject_GetItem(text_accessor(a, 2).ptr(), slice(py::none(), a[3]).ptr()));
    };
    // RIGHT of 0 characters is the empty text, not the slice from -0.
    b["hlv_right"] = [](Args& a) {
        const py::object t = text_of(a[0]);
        const int none = PyObject_RichCompareBool(a[1].ptr(), py::int_(0).ptr(), Py_EQ);
        if (none < 0) throw py::error_already_set();
        return none ? empty_text() : slice_of(t, own(PyNumber_Negative(a[1].ptr())), py::none());
    };
    const auto mid_bounds = [](py::handle start, py::handle how_many) {
        return slice(sub(start, 1), sub(add(start, how_many), 1));
    };
    b["hlv_mid"] = [mid_bounds](Args& a) {
        const py::object s = mid_bounds(a[1], a[2]);
        return slice_of(a[0], s.attr("start"), s.attr("stop"));
    };
    b["hlv_mid_fast"] = [mid_bounds](Args& a) {
        return own(PyObject_GetItem(text_accessor(a, 2).ptr(), mid_bounds(a[3], a[4]).ptr()));
    };
    b["hlv_len"] = [](Args& a) {
        const Py_ssize_t n = PyObject_Size(a[0].ptr());
        if (n < 0) throw py::error_already_set();
        return py::object(py::int_(n));
    };
    b["hlv_slice"] = [](Args& a) {
        if (exact_float(a[0])) return empty_text();
        return own(PyObject_GetItem(a[0].ptr(), slice(a[1], a[2], a[3]).ptr()));
    };
    b["hlv_slice_repl"] = [](Args& a) {
        if (exact_float(a[0])) return empty_text();
        return slice_replaced(a[0], a[1], a[2], a[3]);
    };
    b["hlv_slice_repl_fast"] = [](Args& a) {
        return map_texts(a, 2, [&a](py::handle t) { return slice_replaced(t, a[3], a[4], a[5]); });
    };
}

}  // namespace hlv::tableops2
