// Missing in, missing out.
//
// A missing value (None, a float NaN, NaT, pandas' NA) given to a formula
// function is a missing answer: NaN where the function gives a number, NaT
// where it gives a date, None where it gives a text or a truth value (and a
// gap of a nullable column beside whole numbers).  The rule is applied where
// the catalogue binds the two forms, so no body has to remember it; the
// functions made to test, replace, skip or count missing values read them
// themselves, and a None where a parameter's default is None is that
// parameter left out.
#pragma once
#include "tableops2/bodies.hpp"
#include "tableops2/catalogue.hpp"

namespace hlv::tableops2 {

// Whether `row` is one of the functions that read missing values themselves.
bool reads_missing(const Row& row);

// The row form: a missing argument, or a missing value among a `*args`
// parameter's, answers at once.  `params` are the row form's parameters.
Impl missing_answers_missing(const Row& row, const std::vector<Param>& params, Impl body);

// The column form (its parameters led by the engine and the row count): a
// row where an argument is missing answers missing, whatever NumPy or
// pandas made of it (the truth of NaN, an integer cast of NaN ...).
Impl missing_rows_stay_missing(const Row& row, const std::vector<Param>& params, Impl body);

}  // namespace hlv::tableops2
