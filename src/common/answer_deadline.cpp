/*
 * Reads a streamed response piece by piece until the body ends, the receiver has enough or the
 * deadline passes, closing the response in each of these cases. read_answer_by builds on this by
 * collecting the pieces and storing them as the response's content.
 */
#include "common/answer_deadline.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv {

namespace {

// A read returns what has arrived, up to this much.
constexpr int chunk_size = 64 * 1024;

}  // namespace

double monotonic_now() { return import_attr("time", "monotonic")().cast<double>(); }

std::string answer_too_slow(py::handle url) {
    return "The answer of " + py::str(url).cast<std::string>() + " did not end within its time limit";
}

void read_pieces_by(py::handle response, double deadline, bool decoded, const std::function<bool(py::bytes)>& take) {
    py::object raw = response.attr("raw");
    py::dict decode;
    decode["decode_content"] = py::bool_(decoded);
    for (;;) {
        // Checked before each read, so the deadline can be overrun by the length of one read.
        if (monotonic_now() >= deadline) {
            response.attr("close")();
            raise(PyExc_TimeoutError, answer_too_slow(response.attr("url")));
        }
        // read1 returns what is at hand instead of waiting for a full chunk, which brings the loop
        // back to the clock.
        py::object chunk = raw.attr("read1")(chunk_size, **decode);
        if (chunk.is_none() || py::len(chunk) == 0 || !take(chunk)) break;
    }
    response.attr("close")();
}

void read_answer_by(py::handle response, double deadline) {
    py::list chunks;
    read_pieces_by(response, deadline, true, [&chunks](py::bytes chunk) {
        chunks.append(chunk);
        return true;
    });
    response.attr("_content") = py::bytes("").attr("join")(chunks);
    // Marks the body as read, so requests does not go back to the closed stream.
    response.attr("_content_consumed") = py::bool_(true);
}

}  // namespace hlv
