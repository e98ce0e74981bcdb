// The text deltas of a streamed answer, read from its body as it arrives.
#pragma once
#include "common/pch.hpp"

namespace hlv::llm_chat {

namespace py = pybind11;

// The text delta one body line carries, or None.  A line that fails to
// decode or has an unexpected shape is logged and gives None: one bad line
// never ends the stream.
py::object line_delta(const std::string& line);

// A fresh `read(chunk)` for one body: it returns a lazy iterator over the
// deltas of the lines that the bytes `chunk` completes; `read(None)` those
// of the unterminated last line.  Lines are handled one at a time, as the
// caller takes each delta.
py::object delta_reader();

}  // namespace hlv::llm_chat
