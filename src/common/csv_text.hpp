// Reading CSV text that pandas wrote so that every character comes back.
#pragma once
#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

// pandas' `read_csv` of the byte buffer `stream` (an `io.BytesIO`, read from
// its start) with `options`, for CSV text that pandas' writer wrote.  Where
// rows end in LF alone, the writer leaves a CR inside a text unquoted, and
// in a one-column frame a text of blanks alone: the C reader would end a row
// at the CR and skip the line.  It also ends a field at a NUL character and
// drops the rest: NUL is read as a stand-in character that the text lacks,
// put back in the column names, the index and the texts.
py::object read_written_csv(py::handle stream, py::dict options);

}  // namespace hlv
