/*
 * Flattens a left-nested run of binary operators in a syntax tree into one call, and supplies the
 * callable that computes it. fold_chain writes each operator as its node's class name and chain
 * passes that name to apply, so both sides must agree on names and argument order.
 * add_chain_function must have run before chain_function can look the object up.
 */
#include "tableops/formula_chain.hpp"

#include "common/errors.hpp"
#include "tableops/formula_operators.hpp"
#include "tableops/runner.hpp"

#include <algorithm>

namespace hlv::tableops {

namespace {

std::string node_kind(py::handle node) { return py::type::of(node).attr("__name__").cast<std::string>(); }

using NumberOp = PyObject* (*)(PyObject*, PyObject*);

// The operators formulas leave to the interpreter.
const std::pair<const char*, NumberOp> number_ops[] = {
    {"LShift", PyNumber_Lshift}, {"RShift", PyNumber_Rshift}, {"MatMult", PyNumber_MatrixMultiply},
};

// `left <op> right` as the formula operators read it everywhere else.
py::object apply(const std::string& op, py::handle left, py::handle right) {
    if (const char* method = operator_method(op)) return apply_operator(method, left, right);
    for (const auto& [name, function] : number_ops) {
        if (op != name) continue;
        PyObject* result = function(left.ptr(), right.ptr());
        if (!result) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(result);
    }
    hlv::raise(PyExc_ValueError, "Unknown operator in a formula chain: " + op);
}

py::object chain(const py::args& args) {
    // With n operators there are 2n + 1 arguments; refusing even counts, zero included, keeps
    // args[0] and args[i + 1] in range.
    if (args.size() % 2 == 0)
        hlv::raise(PyExc_TypeError, std::string(chain_name) + " takes an odd number of arguments");
    py::object value = args[0];
    for (std::size_t i = 1; i < args.size(); i += 2) value = apply(args[i].cast<std::string>(), value, args[i + 1]);
    return value;
}

}  // namespace

void add_chain_function(py::module_& m) {
    struct Chain {};
    // A string from __reduce__ makes pickle store a global's name, so it must match the attribute
    // set below.
    py::class_<Chain>(m, "_OperatorChain")
        .def("__call__", [](const Chain&, const py::args& args) { return chain(args); })
        .def("__reduce__", [](const Chain&) { return py::str(chain_name); });
    m.attr(chain_name) = py::cast(Chain());
}

py::object chain_function() { return module_namespace()[chain_name]; }

py::object fold_chain(py::handle node, const std::function<py::object(py::handle)>& each) {
    std::vector<py::handle> links;  // the BinOps from the top down the left operands
    for (py::handle n = node; node_kind(n) == "BinOp"; n = n.attr("left")) links.push_back(n);
    if (links.size() < 2) return py::object();
    // For a - b + c the walk collects Add, then Sub; reversed, Sub comes first and its left
    // operand, a, opens the arguments.
    std::reverse(links.begin(), links.end());
    py::module_ ast = py::module_::import("ast");
    py::list args;
    args.append(each(links.front().attr("left")));
    for (py::handle link : links) {
        args.append(ast.attr("Constant")(node_kind(link.attr("op"))));
        args.append(each(link.attr("right")));
    }
    py::object call = ast.attr("Call")(ast.attr("Name")(chain_name, ast.attr("Load")()), args, py::list());
    // Python's compile needs positions on nodes: the call copies the replaced node's, and its new
    // children inherit them.
    return ast.attr("fix_missing_locations")(ast.attr("copy_location")(call, node));
}

}  // namespace hlv::tableops
