// Secrets cut out of a text before it is logged, shown or returned.
#pragma once
#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

// `text` with every non-empty secret text of `secrets` replaced by "***", in
// each form a peer may echo it in: as it is, form- and percent-encoded,
// HTML- and JSON-escaped, as the interpreter shows it inside a quoted text,
// each also as read without a character set; and in base64 (standard and
// URL-safe), alone or inside the encoding of a longer text such as a whole
// form body.  Longer forms go first, so no part of one is left.
py::str mask_secrets(py::handle text, py::handle secrets);

// The secrets a header map carries: its "Authorization" value (any case) and the
// credential after the scheme word ("Bearer <token>" gives both texts).
py::list header_secrets(py::handle headers);
// The header secrets of the request that `response` (a requests response)
// answers and of each request of the redirect chain before it.
py::list request_header_secrets(py::handle response);

// Masks, in place, the texts of `error` and of the exceptions chained to it
// (cause and context), so that a trace formatted from it, logged or kept in a
// result, shows none of `secrets`.
void mask_exception(py::handle error, py::handle secrets);

// "user:password" in standard base64, as a basic auth header carries it.
py::str basic_auth_token(py::handle user, py::handle password);

}  // namespace hlv
