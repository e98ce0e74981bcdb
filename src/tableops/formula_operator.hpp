// The bounded operators that admitted formulas call in place of `**` and `*`.
//
// A per-row function that engines ship to their workers is pickled with the
// names it uses, so each operator is an object of its own type bound in the
// module under its name, and pickles as a reference to that name.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

template <py::object (*Op)(py::handle, py::handle)>
void add_formula_operator(py::module_& m, const char* class_name, const char* name) {
    struct Operator {};
    py::class_<Operator>(m, class_name)
        .def("__call__", [](const Operator&, py::handle a, py::handle b) { return Op(a, b); }, py::arg("a"),
             py::arg("b"), py::pos_only())
        .def("__reduce__", [name](const Operator&) { return py::str(name); });
    m.attr(name) = py::cast(Operator());
}

}  // namespace hlv::tableops
