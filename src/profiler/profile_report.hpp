// Profiler.profile and Profiler._format_report: the HTML profile report of a
// data frame through ydata-profiling, and the error page written in its place.
#pragma once
#include "common/callable.hpp"

namespace hlv::profiler {

// (df, df_to_compare, title, file, display_file_link_in_jupyter)
py::object profile(Args& a);

// (profile_file_path)
py::object format_report(Args& a);

}  // namespace hlv::profiler
