// Arithmetic on a column of texts, found before a Dask formula is built.
//
// Dask evaluates a formula's partitions only when it computes, after the step
// has reported success, and its meta holds no rows for the operators to fail
// on.  An operator that meets a column of texts beside a number fails on
// every text alike ("unsupported operand type(s) for -: 'str' and 'int'"), so
// one value of each column's kind meets the very failure a pandas frame's
// evaluation raises.
#pragma once
#include "common/pch.hpp"
#include "tableops/formula_cache.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// Raises the operators' TypeError where an arithmetic operator of `p` (the
// formula `text`) takes a column that `meta` holds as texts and only
// columns of known kinds and constants beside it.  A formula with a guard
// (IF, IFNA, REPLACE_EMPTY_NUM) is left to its evaluation: its rows may
// never take the branch.
//
// Before that, an ordering (<, <=, >, >=) of a column that `meta` holds as
// texts and a number, or of a number column and a text, outside a guard's
// branches, is refused with the comparison's line for `df`: every row's text
// fails there, and the meta has no row's value for pandas' line to name.
void probe_text_arithmetic(const PreparedFormula& p, const std::string& text, py::handle meta, py::handle df);

}  // namespace hlv::tableops
