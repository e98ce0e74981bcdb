// Bodies of the functions that stand apart from the arithmetic: the
// constant PI, BASE and DECIMAL, RAND and RANDBETWEEN, and CREATE_INDICES.
#include "tableops2/math_support.hpp"

namespace hlv::tableops2 {

namespace {

py::object base_of(Args& a) {
    // Only None passes here; a requested length is refused before the radix or the number is
    // looked at.
    if (!a[2].is_none()) hlv::raise(PyExc_NotImplementedError, "min_length is not supported");
    // The radix is matched by Python equality, so a float 2.0 or 16.0 is accepted too; a
    // comparison that raises is passed on.
    auto radix_is = [&](long r) {
        const int eq = PyObject_RichCompareBool(a[1].ptr(), num(r).ptr(), Py_EQ);
        if (eq < 0) throw py::error_already_set();
        return eq != 0;
    };
    const int radix = radix_is(2) ? 2 : radix_is(16) ? 16 : 0;
    if (!radix) hlv::raise(PyExc_NotImplementedError, "Only binary and hex (2 and 16) radix is supported");
    // Python's int conversion cuts a fraction toward zero, so 10.7 is written as 10.
    const py::object i = own(PyNumber_Long(a[0].ptr()));
    const py::object text = own(PyNumber_ToBase(i.ptr(), radix));
    // The prefix is removed by replacement because a minus sign stands before it: -5 gives
    // "-0b101", then "-101".
    if (radix == 2) return text.attr("replace")("0b", "");
    // Upper-casing comes last, since "0X" would no longer match the prefix: 255 goes "0xff", "ff",
    // "FF".
    return text.attr("replace")("0x", "").attr("upper")();
}

// random.uniform(low, high) on the shared generator, in its own order:
// low + (high - low) * random().
py::object uniform(py::handle low, py::handle high) {
    const py::object span = own(PyNumber_Subtract(high.ptr(), low.ptr()));
    const py::object draw = module("random").attr("random")();
    const py::object scaled = own(PyNumber_Multiply(span.ptr(), draw.ptr()));
    return own(PyNumber_Add(low.ptr(), scaled.ptr()));
}

}  // namespace

void add_bases_bodies(Bodies& b) {
    b["hlv_pi"] = [](Args&) { return math_attr("pi"); };
    b["hlv_pi_fast"] = [](Args&) { return module("numpy").attr("pi"); };
    b["hlv_base"] = base_of;
    // Calls int(text, radix), so "FF" with 16 gives 255; the closing nullptr ends the argument
    // list.
    b["hlv_decimal"] = [](Args& a) {
        return own(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyLong_Type), a[0].ptr(), a[1].ptr(),
                                                nullptr));
    };
    b["hlv_rand"] = [](Args&) { return uniform(num(0), num(1)); };
    // RANDBETWEEN: a whole number between the bounds, both included, in
    // whichever order they come.
    b["hlv_randbetween"] = [](Args& a) {
        const int reversed = PyObject_RichCompareBool(a[0].ptr(), a[1].ptr(), Py_GT);
        if (reversed < 0) throw py::error_already_set();
        // Bounds are swapped if reversed, then rounded inward: 5.5 and 1.2 give low 2 and high 5.
        const py::object low = ceil_of(a[reversed ? 1 : 0]), high = floor_of(a[reversed ? 0 : 1]);
        // Inward rounding can cross the bounds: 1.2 and 1.8 give low 2 and high 1.
        const int empty = PyObject_RichCompareBool(low.ptr(), high.ptr(), Py_GT);
        if (empty < 0) throw py::error_already_set();
        if (empty)
            hlv::raise(PyExc_ValueError, "RANDBETWEEN: no whole number lies between " + py::str(a[0]).cast<std::string>() +
                                             " and " + py::str(a[1]).cast<std::string>());
        return module("random").attr("randint")(low, high);
    };
    b["hlv_create_indices"] = [](Args&) { return num(0); };
    // Row numbers as a one-column array: a length of 3 gives [[0], [1], [2]].
    b["hlv_create_indices_fast"] = [](Args& a) {
        return py::object(module("numpy").attr("indices")(py::make_tuple(a[1], 1))[py::int_(0)]);
    };
}

}  // namespace hlv::tableops2
