// The error of an answer whose status failed, read under bounds: no more of
// its body than max_stream_line_mb of [network] once expanded, and no longer
// than the call's time limit for the whole of it, however slowly it comes.
// Only the head is kept for the error text; the connection is closed after.
#pragma once
#include "common/pch.hpp"

namespace hlv::llm_chat {

namespace py = pybind11;

// Reads the head of the body of `response` (a requests response opened with
// `stream=True`) and raises its ConnectionError, or TimeoutError once
// `timeout_sec` has passed since the status came.
[[noreturn]] void fail_with_head(const py::object& response, const py::object& headers,
                                 const py::object& timeout_sec);

// The same for a body whose pieces are awaited elsewhere: the pair
// (take, fail).  `take(piece)` is given each piece as sent and says whether to
// read on; `fail(status_code, encoding)` raises the ConnectionError of the
// head, decoded with the answer's character set (UTF-8 when it names none).
py::tuple head_reader(const py::object& content_encoding, const py::object& headers);

}  // namespace hlv::llm_chat
