// A large CSV body read in parts, one thread a part, each part from a row
// boundary to the next.  Only where the parts are sure to join into the frame
// a whole read gives: every column has a declared type that reads the same in
// any part (NumPy's integer, float, bool and object types; dates are parsed
// after the join, over the whole column), and every part reads with the same
// columns and types.  Otherwise, or when a part fails, the caller reads the
// body whole, which also gives any error its own text.
#pragma once
#include <vector>

#include "common/pch.hpp"

namespace hlv::node_socket {

namespace py = pybind11;

// A reader's source over a copy of `size` bytes of `data`.
py::object bytes_io(const char* data, std::size_t size);

// `cuts`: the start of the first data row, then the starts of the further
// parts.  None when the body is to be read whole.
py::object read_in_parts(const char* text, std::size_t size, const std::vector<std::size_t>& cuts, py::handle dtypes,
                         py::handle date_columns);

}  // namespace hlv::node_socket
