// The frame that the JSON export hands to pandas' writer.
#pragma once
#include "common/pch.hpp"

namespace hlv::sheetmgr {

namespace py = pybind11;

// pandas writes its nanosecond date-time and duration columns as epoch
// milliseconds, but a column of any other unit (seconds, microseconds, Arrow
// timestamps, as Parquet files give them) as a bare count of that unit, which
// every reader takes for milliseconds.  The result holds such columns, and a
// row index of such values, at nanoseconds; a date-time column with a value
// that nanoseconds cannot hold becomes ISO 8601 texts, such a duration column
// whole milliseconds.  A frame without such columns, and anything that is not
// a pandas frame, comes back as it is.
py::object frame_for_json(py::handle df);

}  // namespace hlv::sheetmgr
