// The text deltas of a streamed answer, read from its body as it arrives.
#pragma once
#include "common/pch.hpp"

namespace hlv::llm_chat {

namespace py = pybind11;

// The text delta one body line carries, or None.  A line that fails to
// decode or has an unexpected shape is logged and gives None: one bad line
// never ends the stream.  What the log shows of the line has the key of
// `headers` masked and is cut short.
py::object line_delta(const std::string& line, const py::object& headers);

// A fresh `read(chunk)` for one body sent with `headers`: it returns a lazy
// iterator over the deltas of the lines that the bytes `chunk` completes;
// `read(None)` those of the unterminated last line.  Lines are handled one
// at a time, as the caller takes each delta.  A line longer than the
// setting max_stream_line_mb of [network] ends the iterator with a
// ValueError that names the limit, once the lines before it are delivered.
py::object delta_reader(const py::object& headers);

}  // namespace hlv::llm_chat
