// The data frame of a frame reply: its CSV body (text or the bytes of text)
// read with the reply's column types.  The body must end with a whole row;
// a large body whose every column has a declared type is read in parts at
// row boundaries, on several threads, and joined, which gives the frame a
// whole read gives.
#pragma once
#include "common/pch.hpp"

namespace hlv::node_socket {

namespace py = pybind11;

// `dtypes`: column name to type name, or None; `date_columns`: names, or None.
py::object read_frame_csv(py::handle body, py::handle dtypes, py::handle date_columns);

}  // namespace hlv::node_socket
