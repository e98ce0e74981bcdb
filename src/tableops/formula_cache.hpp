// Translated and admitted formulas, kept by formula text and engine, so that
// running recorded steps again on new data translates nothing.
//
// A column-wise translation reads its row count from `_hlv_row_count` at
// evaluation, so one entry serves frames of every length.  The cache is the
// module attribute `_formula_cache` (with `clear()`, `len()` and the
// estimated `bytes` it keeps), where callers and tests can see and empty it.
#pragma once
#include "common/pch.hpp"
#include "tableops/formula_fused.hpp"
#include "tableops/formula_guard.hpp"

#include <memory>

namespace hlv::tableops {

namespace py = pybind11;

struct PreparedFormula {
    bool use_fast;
    bool reads_clock;  // calls TODAY() or NOW()
    GuardedFormula formula;
    std::shared_ptr<FusedFormula> fused;  // null where the fused evaluator does not cover the formula
    py::object row_function;              // made on first use
};

// The prepared formula of `text` for `engine`: from the cache, or translated,
// admitted and compiled now.  Errors are those of the translation for `df`.
std::shared_ptr<PreparedFormula> prepare_formula(py::handle engine, const std::string& text, py::handle df);

// The row form of `text`, whatever functions it names: the road a formula
// takes where its column form fails.  Not kept: it is made only then.
std::shared_ptr<PreparedFormula> prepare_row_formula(py::handle engine, const std::string& text);

void add_formula_cache(py::module_& m);

}  // namespace hlv::tableops
