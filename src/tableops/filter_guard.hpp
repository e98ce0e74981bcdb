// The gate between a rewritten filter and the frame's query.
//
// A filter text arrives in worksheet files and recipes that other people
// wrote, and the query evaluators resolve "@name" from the calling frames
// and call whatever the expression calls. So a filter is admitted only when
// the expression that pandas' own preparse makes of it holds column names,
// literals, operators and the calls of the filter notation's tests.
#pragma once
#include "common/pch.hpp"

#include <string>
#include <unordered_set>

namespace hlv::tableops {

namespace py = pybind11;

// The expression node of the text as pandas' query parses it, or the
// parser's own errors for a text that is no expression.
py::object parse_filter(const py::object& query);

// The expression of `parse_filter`, once it is admitted: raises ValueError
// for a construct outside the admitted forms and pandas'
// UndefinedVariableError for a name that is not one of `columns`.
py::object admit_filter(const py::object& query, py::handle columns);

// The labels of `columns` whose names, as pandas' preparse cleans them, are
// among `names`.
py::list columns_named(const std::unordered_set<std::string>& names, py::handle columns);

// The labels of `columns` that the admitted expression reads.
py::list filter_columns(py::handle expression, py::handle columns);

}  // namespace hlv::tableops
