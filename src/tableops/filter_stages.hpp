// The pandas road of a filter, and filters too deep for the query
// evaluators, run in stages.
//
// pandas' query recurses in Python once a node of the expression, and
// builds each operator by walking the operands below it, so a chain of a few
// hundred operators ends in a RecursionError after seconds.  A deeper
// filter is cut into subexpressions of bounded depth, evaluated in order by
// the frame's own `eval`, each one's values standing in for it in the next;
// the last stage goes to the frame's `query` as before.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// Whether the admitted expression (the tree of pandas' preparsed text) is
// too deep for one query.
bool needs_stages(py::handle expression);

// A filter's query text with the query's own options (the variable tables,
// the engine), the columns it reads, those of them a text test reads, and
// whether it runs in stages.
struct FilterQuery {
    py::str query;
    py::dict options;
    py::list read;
    py::list tested;
    bool staged = false;
};

// The rows of the pandas frame `df` for which the query holds.  The query
// reads the twin of the columns it reads (step_reading.hpp), the
// text-tested ones made text-ready, and the rows keep `df`'s own columns.
py::object filter_rows(py::handle df, const FilterQuery& filter);

// The same over each partition of a Dask frame, lazily.
py::object filter_partitions(py::handle df, const FilterQuery& filter);

void add_filter_stages(py::module_& m);

}  // namespace hlv::tableops
