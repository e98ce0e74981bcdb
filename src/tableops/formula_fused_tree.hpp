// What the fused evaluator's two halves share: the expression tree built
// from an admitted formula (formula_fused.cpp) and its typed programs, one
// for each set of input dtypes and constants (formula_typing.cpp).
#pragma once
#include "common/pch.hpp"
#include "tableops/formula_program.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace hlv::tableops {

namespace py = pybind11;

namespace fusion {

// Thrown while building or typing: the interpreter's path takes the formula.
struct Uncovered {};

// `test` is a missing-value test (`op` "isblank" or "isnumber"), `fill`
// IFNA's fill of missing numbers with a number.
enum class NodeKind { column, scalar, op, call, round, where, test, fill };

// One node of the expression, children first.  `op` is the formula
// operator's method (its kernel, as the operators run it over columns) or the
// NumPy ufunc of a function's column form (always NumPy's own call).
struct Node {
    NodeKind kind;
    std::string op;
    std::vector<int> args;
    py::object key;  // column: the column name; scalar: the compiled subexpression; else the method name
    py::object value;  // scalar: a number written in the formula, which needs no evaluation
};

// The typed program of one set of input dtypes and constants, with the
// NumPy objects its loops live in.
struct TypedProgram {
    fused::Program program;
    std::vector<py::object> keep;
};

// NumPy's name of a dtype.
const char* dtype_name(fused::Dtype d);

}  // namespace fusion

class FusedFormula {
public:
    std::vector<fusion::Node> nodes;
    // Keyed by the input dtypes and the constants' values; null where a
    // signature is not covered, so it is not typed again.
    std::unordered_map<std::string, std::shared_ptr<fusion::TypedProgram>> typed;
};

namespace fusion {

// The typed program of the formula for these column dtypes and constants
// (each by node), typed once per signature; null where not covered.
std::shared_ptr<TypedProgram> typed_program(FusedFormula& formula, const std::vector<fused::Dtype>& columns,
                                            const std::vector<py::object>& scalars);

}  // namespace fusion

}  // namespace hlv::tableops
