// One reading of a formula function's values, whatever form runs it.
//
// The row form is what a function means: it reads one row's values.  A
// column form is a faster way to the same answers, and it is made for the
// kinds of values its parameters declare (numbers, texts, dates ...).  So a
// column form is called only where it reads its values as the row form
// would: single values alone go to the row form, and values of a kind the
// column form is not made for run row by row, each row's values handed to
// the row form as the row form gets them from a frame.
#pragma once
#include <string_view>

#include "tableops2/bodies.hpp"
#include "tableops2/catalogue.hpp"

namespace hlv::tableops2 {

struct Forms {
    Impl scalar;                 // the row form
    std::size_t scalar_slots;    // its parameters
    Impl column;                 // the column form's own body
    std::size_t column_slots;    // its parameters, engine and row count included
};

// The column form of `row` (of the catalogue's `category`), reading its
// values as its row form does.
Impl one_reading(const Row& row, std::string_view category, Forms forms);

}  // namespace hlv::tableops2
