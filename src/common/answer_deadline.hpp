// A peer's answer read under a deadline for the whole of it.
//
// The time limit of a requests call is per read: a peer that trickles its
// answer a byte at a time never passes it, and the caller waits without end.
// A road that must end in time opens the answer with `stream=True` and reads
// the body here:
//
//   py::object response = requests.get(url, stream=True, timeout=<per read>);
//   hlv::read_answer_by(response, hlv::monotonic_now() + <seconds for the whole answer>);
//   response.text ...   // as on any answer
#pragma once
#include <functional>

#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

// `time.monotonic()`, looked up at each call so a test can move the clock.
double monotonic_now();

// Reads the rest of the body of `response` (a requests response opened with
// `stream=True`) and keeps it as the response's content, so `.content`,
// `.text` and `.json()` read it as on any answer.  Once the monotonic clock
// passes `deadline` the response is closed and TimeoutError raised, naming
// the address.  Each read still waits at most the request's own time limit.
void read_answer_by(py::handle response, double deadline);

// As read_answer_by, but hands the body to `take` piece by piece as it
// arrives, still coded as sent (`decoded` false) or decoded, until the body
// ends or `take` returns false, and then closes the response.  For a road
// that keeps only part of a body of any size.
void read_pieces_by(py::handle response, double deadline, bool decoded, const std::function<bool(py::bytes)>& take);

// The TimeoutError text for an answer from `url` that did not end in time,
// for a road whose reads are awaited elsewhere.
std::string answer_too_slow(py::handle url);

}  // namespace hlv
