#include "common/answer_deadline.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv {

namespace {

// A read returns what has arrived, up to this much.
constexpr int chunk_size = 64 * 1024;

}  // namespace

double monotonic_now() { return import_attr("time", "monotonic")().cast<double>(); }

void read_answer_by(py::handle response, double deadline) {
    py::object raw = response.attr("raw");
    py::dict decoded;
    decoded["decode_content"] = py::bool_(true);
    py::list chunks;
    for (;;) {
        if (monotonic_now() >= deadline) {
            response.attr("close")();
            raise(PyExc_TimeoutError, "The answer of " + py::str(response.attr("url")).cast<std::string>() +
                                          " did not end within its time limit");
        }
        py::object chunk = raw.attr("read1")(chunk_size, **decoded);
        if (chunk.is_none() || py::len(chunk) == 0) break;
        chunks.append(chunk);
    }
    response.attr("_content") = py::bytes("").attr("join")(chunks);
    response.attr("_content_consumed") = py::bool_(true);
    response.attr("close")();
}

}  // namespace hlv
