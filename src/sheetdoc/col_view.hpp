// Column view state (ColViewStat) and column statistics (ColStats).
#pragma once
#include "common/pyclass.hpp"

namespace hlv::sheetdoc {

void make_col_view(py::module_ m);

}  // namespace hlv::sheetdoc
