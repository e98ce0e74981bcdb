// Long chains of binary operators, evaluated in a loop.
//
// The interpreter's parser makes `a + b + c + ...` a tree one level deeper
// an operator, and its compiler recurses over that tree with a limit far
// below the chains a formula may hold.  A deep formula's chains are folded
// into one call that applies the operators left to right, as the tree
// would, so the compiled code does not nest with them.
#pragma once
#include "common/pch.hpp"

#include <functional>

namespace hlv::tableops {

namespace py = pybind11;

// The name the folded formula calls, and its function object:
// `_hlv_chain(a, "Sub", b, "Add", c)` is `a - b + c`.
constexpr const char* chain_name = "_hlv_chain";
void add_chain_function(py::module_& m);
py::object chain_function();

// The `BinOp` node and the binary operators down its left operands as one
// call of the chain, each operand mapped through `each`; null when the
// chain holds one operator only.
py::object fold_chain(py::handle node, const std::function<py::object(py::handle)>& each);

}  // namespace hlv::tableops
