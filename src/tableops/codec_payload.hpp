// Compression of prediction request and reply bodies: one codec stream of
// the named format, nothing of our own around it.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

py::object compress_df(py::handle compression_algo, py::handle df_bytes);
py::object decompress_df(py::handle compression_algo, py::handle df_bytes);

}  // namespace hlv::tableops
