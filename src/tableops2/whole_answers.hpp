// Whole answers stay whole.
//
// Some functions answer a whole number on every row that their row form
// answers (YEAR, LEN, FIND, INT ...): the catalogue's "Integer" functions,
// and FIX, FLOOR2 and AROUND, which round to one.  Their column forms give
// what NumPy and pandas make of it: floats beside a missing row (dt.year
// beside NaT, str.len beside None) or for floats given (floor of a float).
// Their answers are made whole numbers here, once for every such function,
// so that the text of 2021 is "2021" whatever the other rows hold.
#pragma once
#include "tableops2/bodies.hpp"
#include "tableops2/catalogue.hpp"

namespace hlv::tableops2 {

// Whether every answer of `row`'s row form is a whole number (or missing).
bool answers_whole(const Row& row);

// The column form `body`, its float answers made whole numbers where `row`
// answers whole numbers (common/whole_numbers.hpp).
Impl whole_answers_kept(const Row& row, Impl body);

}  // namespace hlv::tableops2
