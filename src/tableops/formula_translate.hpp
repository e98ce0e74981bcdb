// Formula text into expression text over TableopsC2: validation, the column
// pass, the function pass, the catalogue look-ups and the Spark helpers.
#pragma once
#include "common/pch.hpp"

#include <unordered_set>

namespace hlv::tableops {

namespace py = pybind11;

// One match of the function-call pattern "[A-Z]+[A-Z0-9._]*\(": its start
// and its length with the "(".
struct CallMatch {
    std::size_t start, length;
};
std::vector<CallMatch> find_calls(const std::string& text);
// Whether the text calls a function of one of these names.
bool calls_one_of(const std::string& text, std::initializer_list<const char*> names);

// Where the text literal opening at `start` ends (one past its closing
// quote), or npos when it is never closed.  Single, double and triple quotes;
// a backslash keeps the next character inside, raw or not.
std::size_t literal_end(const std::string& text, std::size_t start);

// The NAMEs of the catalogue rows, read once per translation.
std::unordered_set<std::string> catalogue_names();
// NAME -> hlv_ method stem: "." to "_", lower case.
std::string method_stem(const std::string& name);
bool has_fast_f(const std::string& f_name);
bool all_f_has_fast(const std::string& formula);

enum class ColumnForm { column_wise, per_row, validation };
std::string replace_column_names(const std::string& formula, ColumnForm form);
std::string replace_function_names(const std::string& engine_text, long long row_count, const std::string& formula,
                                   bool use_fast);
// The same with the row count as a text: a number, or a name bound at evaluation.
std::string replace_function_names(const std::string& engine_text, const std::string& row_count,
                                   const std::string& formula, bool use_fast);
void validate_eval(const std::string& formula);
// Validation, the column pass and the function pass, in that order.
std::string convert_to_pandas_function(py::handle engine, long long row_count, const std::string& formula,
                                       bool use_fast);

py::object find_f(const std::string& f_name);
std::string python_safe_name(const std::string& statement);
std::string spark_final_formula_name(const std::string& new_column_name);
std::string spark_eval(std::string formula);
std::string formula_col_args(const std::string& formula);

// The formula function namespace as the step runner's module binds it.
py::object formula_namespace();

}  // namespace hlv::tableops
