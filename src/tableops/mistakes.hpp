// A step's failure in the words of the one who wrote the step.  The raw
// errors name what a library met: a key, a method of ours, a text we
// translated, a class of pandas.  The user wrote a column, a function with
// its arguments, an aggregation, a formula or a filter; the reworded line
// names those as written, the columns or aggregations there are (or the
// nearest), and where in the user's own text a syntax error is.
//
// The error keeps its type: its text changes in place, except a key error,
// whose text Python would quote, which becomes a key error of a class that
// shows its text plainly, raised from the original.
#pragma once
#include "common/pch.hpp"

#include <vector>

namespace hlv::tableops {

namespace py = pybind11;

// Rewords the error that `e` holds, if it is one of the mistakes known here,
// for a step run on `df`.  The caller rethrows; a replacement key error is
// raised from here.
void name_step_mistake(py::error_already_set& e, py::handle df, py::handle step);
// The same for a formula evaluated on `df` outside a step.
void name_formula_mistake(py::error_already_set& e, py::handle df, const std::string& formula);

// Raises "ROUND takes 2 arguments (3 given)", the line a step's failure
// gives, when the formula function whose methods have this stem does not
// take `given` arguments.  A formula refuses it from its parse, before it
// is evaluated on any engine.
void check_argument_count(const std::string& stem, long given);

// The TypeError a filter's comparison of values of the interpreter's types
// `left` and `right` ("str", "int") gives on a pandas frame, for a filter
// whose evaluation would fail later, elsewhere.
[[noreturn]] void refuse_comparison(py::handle df, const std::string& filter, const std::string& op,
                                    const std::string& left, const std::string& right);

// The key error for columns that a step names and the frame lacks.
[[noreturn]] void raise_missing_columns(py::handle df, const std::vector<py::object>& missing);
// The same for those of `labels` (any iterable of them) that `df` lacks, if any.
void check_columns_present(py::handle df, py::handle labels);

// Refuses, before Spark sees them, the aggregation names among `methods` (a
// name or a list) that Spark does not compute as pandas does: a name pandas
// knows in a line that says so, any other as pandas' misspelling.
void refuse_spark_aggregations(py::handle methods);

void add_mistake_names(py::module_& m);

}  // namespace hlv::tableops
