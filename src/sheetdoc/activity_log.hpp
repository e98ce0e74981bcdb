// The activity log of a worksheet: ActivityType, ActivityState, ActivityLog.
#pragma once
#include "common/pyclass.hpp"

namespace hlv::sheetdoc {

// Builds the two enums and `ActivityLog` and binds them in `m`.
void make_activity_log(py::module_ m);

}  // namespace hlv::sheetdoc
