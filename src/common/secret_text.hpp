// Secrets cut out of a text before it is logged.
#pragma once
#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

// `text` with every non-empty secret text of `secrets` replaced by "***", in
// each form a peer may echo it in: as it is, form- and percent-encoded, and
// HTML- and JSON-escaped, each also as read without a character set.  Longer
// forms go first, so no part of one is left.
py::str mask_secrets(py::handle text, py::handle secrets);

// "user:password" in standard base64, as a basic auth header carries it.
py::str basic_auth_token(py::handle user, py::handle password);

}  // namespace hlv
