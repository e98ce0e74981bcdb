// Writing a frame as CSV to a file on this machine for the save step.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// Writes `df` as CSV (no index, UTF-8) in place of whatever file stands at
// `file_path`; the previous file stays whole until the new one is complete.
// A frame of pandas or cuDF writes one file; a distributed frame writes the
// folder of parts its library writes.  A folder at the path is replaced only
// when an earlier save of a distributed frame wrote it; any other folder is
// refused with IsADirectoryError and kept as it is.
void save_local_csv(py::handle df, py::handle file_path);

}  // namespace hlv::tableops
