// The gate between translated formula text and the evaluator.
//
// Formula text comes from worksheet files, recipes and other machines, so a
// list of refused fragments is not enough: the translated expression is
// parsed and admitted only when its syntax tree holds constants, operators,
// subscripts of the frame or the row by a column name, and calls of the
// catalogue's TableopsC2 functions.  It is then evaluated with no builtins.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

struct GuardedFormula {
    py::object code;                   // compile(..., "<formula>", "eval")
    std::vector<py::object> row_keys;  // the column texts the row or the frame is indexed by, once each
    py::object tree;                   // the admitted ast.Expression
    std::size_t nodes = 0;             // of the tree, as the check met them
};

// The name a cached column-wise translation reads its row count from, so
// that one translation serves frames of any length.
constexpr const char* row_count_name_text = "_hlv_row_count";

// Refuses a formula or filter text, as written, that is longer than the
// setting max_text_chars of [formulas], nests brackets, calls and unary
// operators deeper than its max_nesting or binary operators deeper than its
// max_chain, before anything parses it.  `what` names it in the error:
// "Formula", "Filter".
void check_text(const std::string& text, const char* what);

// Parses `eval_statement` (the interpreter's SyntaxError for "<formula>"),
// refuses anything outside the admitted forms with RuntimeError, turns every
// operator into a call of the formula operators (and, row by row, IF and IFNA
// into expressions that evaluate only the argument they give) and compiles.
// With `row_count_name`, the row count argument of column-wise calls may be
// `_hlv_row_count`.
GuardedFormula guard_and_compile(const std::string& eval_statement, bool row_count_name = false);

// The globals of every evaluation: no builtins at all, only the formula operators.
py::dict formula_globals();
// The evaluation of compiled code in the given tables.
py::object evaluate(py::handle code, py::handle globals, py::handle locals);

// `lambda _hlv_row: <formula>` over the admitted tree: the per-row function,
// a plain Python function so that engines which ship it to workers can pickle it.
py::object make_row_function(const GuardedFormula& formula);

}  // namespace hlv::tableops
