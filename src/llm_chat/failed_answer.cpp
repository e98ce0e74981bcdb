#include "llm_chat/failed_answer.hpp"

#include <limits>
#include <memory>

#include "common/answer_deadline.hpp"
#include "common/body_head.hpp"
#include "common/callable.hpp"
#include "llm_chat/chat_wire.hpp"

namespace hlv::llm_chat {

namespace {

constexpr const char* module_name = "halvoracore.llm_chat";

// A call without a time limit (None) waits for the whole body as its reads do.
double deadline_after(const py::object& timeout_sec) {
    if (timeout_sec.is_none()) return std::numeric_limits<double>::infinity();
    return monotonic_now() + timeout_sec.cast<double>();
}

}  // namespace

void fail_with_head(const py::object& response, const py::object& headers, const py::object& timeout_sec) {
    const double deadline = deadline_after(timeout_sec);
    BodyHead head(response.attr("headers").attr("get")("Content-Encoding"), max_line_bytes());
    read_pieces_by(response, deadline, false, [&head](py::bytes piece) { return head.take(piece); });
    // As the content of the answer, the head is decoded the way requests
    // decodes any body: the named character set or the one it detects.
    response.attr("_content") = head.bytes();
    response.attr("_content_consumed") = py::bool_(true);
    raise_call_failed(response.attr("status_code"), response.attr("text"), headers, head.cut());
}

py::tuple head_reader(const py::object& content_encoding, const py::object& headers) {
    auto head = std::make_shared<BodyHead>(content_encoding, max_line_bytes());
    py::object take = make_function(Fn("take").arg("piece").module(module_name),
                                    [head](Args& a) { return py::bool_(head->take(a[0])); });
    py::object fail = make_function(Fn("fail").arg("status_code").arg("encoding").module(module_name),
                                    [head, headers](Args& a) -> py::object {
                                        py::object encoding = a.is_none(1) ? py::str("utf-8") : a[1];
                                        py::object text = head->bytes().attr("decode")(encoding, "replace");
                                        raise_call_failed(a[0], text, headers, head->cut());
                                    });
    return py::make_tuple(take, fail);
}

}  // namespace hlv::llm_chat
