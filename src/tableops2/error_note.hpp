// An error a formula function raises says which function and which values:
// its type and text stay the library's own, and one note is added to it,
// "in SQRT of -1", where the catalogue binds the two forms.
#pragma once
#include "tableops2/bodies.hpp"
#include "tableops2/catalogue.hpp"

namespace hlv::tableops2 {

// `body` with its errors noted; the values are the arguments from `first`
// on (a column form's follow the engine and the row count).
Impl errors_named(const Row& row, const std::vector<Param>& params, std::size_t first, Impl body);

}  // namespace hlv::tableops2
