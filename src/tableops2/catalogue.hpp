// The formula catalogue: one row a formula function, in catalogue order.
//
// A row holds what users see (category, name, help, parameters, return type)
// and the signatures of its functions, written as a `def` would write them.
// The column-wise signature lists only what follows `engine, row_count`,
// which every column-wise function takes first.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops2 {

namespace py = pybind11;

// The type texts of descriptors and rows, as users read them.
namespace kind {
inline constexpr const char* number = "Integer, Decimal";
inline constexpr const char* number_bool = "Integer, Decimal, Boolean";
inline constexpr const char* number_text = "Integer, Decimal, Text";
inline constexpr const char* integer = "Integer";
inline constexpr const char* decimal = "Decimal";
inline constexpr const char* text = "Text";
inline constexpr const char* boolean = "Boolean";
inline constexpr const char* datetime = "DateTime";
inline constexpr const char* any = "Any";
inline constexpr const char* grid = "GRID";
}  // namespace kind

// Where a row's help link points.  The topic defaults to the row's name.
enum class Link { none, excel, numpy, pandas, pandas_compare };

struct Descriptor {
    const char* display;  // display name, led by "!" (required) or "*" (repeatable)
    const char* type;
    const char* help;
};

struct Row {
    const char* name;
    const char* description;
    std::vector<Descriptor> params;
    const char* return_type;
    const char* row_sig;   // "(n: Union[int, float], b: Union[int, float] = 10) -> Union[int, float]"
    const char* fast_sig;  // "(col, b=10)"; no_fast: the row has no column-wise function
    Link link;
    const char* topic = nullptr;
    const char* example = "";
};

inline constexpr const char* no_fast = nullptr;

const std::vector<Row>& math_rows();
const std::vector<Row>& text_rows();
const std::vector<Row>& logic_rows();
const std::vector<Row>& datetime_rows();
const std::vector<Row>& stats_rows();

// Builds `TableopsC2` into the module: the catalogue `arr_fn`, every row's
// functions and the column utilities, each with the body registered for it.
void build_namespace(py::module_& m);

}  // namespace hlv::tableops2
