// K8sTokenManager: the console login of one user and the access token it hands out.
//
// Every function takes the manager instance (`self`); state lives in its
// attributes and in the class attribute `access_token_cache`, so callers and
// tests see and reset it from Python.
#pragma once
#include "common/pch.hpp"

namespace hlv::access_tokens {

namespace py = pybind11;

// Python truthiness: "non-empty" for the token and credential texts.
bool truthy(py::handle value);

// UnauthorizedError of the package module `util` with the message.
[[noreturn]] void raise_unauthorized(const py::object& message);

// Whether the process-wide cache is to be left alone (stateless run context).
bool cache_disabled();

// The cache key: host URL, refresh token, e-mail and password joined with "-".
py::object cache_key(py::handle self);
void update_cache(py::handle self);
// Puts the cached token of the current key, if any, into `_access_token`.
void adopt_cached_token(py::handle self);

bool token_is_valid(py::handle self, py::handle token, py::handle margin);

py::object api_url(py::handle self, py::handle api_name);
bool refresh_with_refresh_token(py::handle self);
py::object login_with_credentials(py::handle self);

void init(py::handle self, py::object host_url, py::object refresh_token, py::object email, py::object password,
          py::object access_token);
py::object get_access_token(py::handle self, py::handle margin);

}  // namespace hlv::access_tokens
