// The bodies of the formula functions, by family.
//
// The catalogue (catalogue.cpp) owns every function's name and signature; the
// families register the bodies under the Python-visible name ("hlv_sin",
// "hlv_sin_fast", "get_column").  A body receives its arguments in the
// signature's parameter order.  A name with no registered body raises
// NotImplementedError naming the function.
#pragma once
#include "common/callable.hpp"
#include "common/errors.hpp"

#include <unordered_map>

namespace hlv::tableops2 {

using Bodies = std::unordered_map<std::string, hlv::Impl>;

void add_trig_bodies(Bodies& bodies);        // math_trig_bodies.cpp
void add_power_bodies(Bodies& bodies);       // math_power_bodies.cpp
void add_rounding_bodies(Bodies& bodies);    // math_rounding_bodies.cpp
void add_arithmetic_bodies(Bodies& bodies);  // math_arithmetic_bodies.cpp
void add_aggregate_bodies(Bodies& bodies);   // math_aggregate_bodies.cpp
void add_number_bodies(Bodies& bodies);      // math_number_bodies.cpp
void add_bases_bodies(Bodies& bodies);       // math_bases_bodies.cpp
void add_slice_bodies(Bodies& bodies);       // text_slice_bodies.cpp
void add_case_bodies(Bodies& bodies);        // text_case_bodies.cpp
void add_trim_bodies(Bodies& bodies);        // text_trim_bodies.cpp
void add_search_bodies(Bodies& bodies);      // text_search_bodies.cpp
void add_replace_bodies(Bodies& bodies);     // text_replace_bodies.cpp
void add_join_bodies(Bodies& bodies);        // text_join_bodies.cpp
void add_convert_bodies(Bodies& bodies);     // text_convert_bodies.cpp
void add_logic_bodies(Bodies& bodies);       // logic_bodies.cpp
void add_datetime_bodies(Bodies& bodies);    // datetime_bodies.cpp
void add_stats_bodies(Bodies& bodies);       // stats_bodies.cpp
void add_column_helpers(Bodies& bodies);     // column_helpers.cpp: get_column, get_column_n, get_pdx

}  // namespace hlv::tableops2
