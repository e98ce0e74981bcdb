// The note an error of a formula's function or operator carries, naming it
// and the values it was given: "in SQRT of -1", "in '+' of 1, 'a'".  The
// error's type and text stay its own; the innermost failure is the one named.
#pragma once
#include "common/pch.hpp"

#include <string>

namespace hlv {

namespace py = pybind11;

// A value as a note shows it: a column by its name, length and dtype, a
// single value by its repr, cut to its ends where it is long.
std::string noted_value(py::handle v);

// Adds "in <what> of <values>" (or "in <what>" without values) to the error
// being handled by `e`, unless it carries such a note already.
void add_error_note(py::error_already_set& e, const std::string& what, const std::string& values);

}  // namespace hlv
