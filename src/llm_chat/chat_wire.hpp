// What goes to a chat-completions endpoint and what is read back from a
// whole answer: shared by the blocking and the asynchronous client.
#pragma once
#include "common/pch.hpp"

namespace hlv::llm_chat {

namespace py = pybind11;

// The class whose attributes (endpoint, logger) every request reads anew.
py::object helper_class();
void log_error(const std::string& text);

// The header map, then the role rule on the caller's own message maps, then
// the body map: the pair (data, headers).
py::tuple prepare_request(const py::object& messages, const py::object& model, const py::object& api_key,
                          const py::object& openai_org, const py::object& max_tokens, const py::object& temperature,
                          const py::object& stream);

// `text` with the key of the request's authorization header masked in every
// form a service may echo it in: for any text built from the service's answer.
py::str mask_key(const py::object& text, const py::object& headers);

// (response_text, total_tokens, response_id) of a decoded whole answer.
py::tuple process_response(const py::object& response_dict);

// How long one line of a streamed answer may grow, and how much of a failed
// answer's body is read for its error: max_stream_line_mb of [network].
std::size_t max_line_bytes();
extern const char* const line_bound_setting;

// Raises ConnectionError for a failed answer, the key masked in its body.
// `cut`: the body is only the head of a longer one, which the text says.
[[noreturn]] void raise_call_failed(const py::object& status_code, const py::object& body_text,
                                    const py::object& headers, bool cut = false);

}  // namespace hlv::llm_chat
