#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "access_tokens/token_manager.hpp"

namespace hlv::access_tokens {

// Each step below runs under the GIL and calls no Python code between its
// look-up and its store (the keys are exact texts), so every step on the
// shared map is indivisible without a lock of its own.

bool truthy(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

bool cache_disabled() {
    return truthy(import_attr("halvoracore.run_context", "run_context_glbl").attr("is_stateless"));
}

// A digest of the login, so that neither the refresh token nor the password
// stands in a key that a debugger, a log line or a repr of the cache shows.
// The four texts are digested as one unambiguous list: logins that differ in
// any field never share an entry.
py::object cache_key(py::handle self) {
    py::list parts;
    for (const char* field : {"host_url", "refresh_token", "email", "password"})
        parts.append(py::str(self.attr(field)));
    py::bytes login = py::str(json_dumps(parts)).attr("encode")("utf-8");
    return py::module_::import("hashlib").attr("sha256")(login).attr("hexdigest")();
}

void update_cache(py::handle self) {
    if (cache_disabled()) return;
    py::object cache = self.attr("access_token_cache");
    py::object key = self.attr("hash");
    py::object token = self.attr("_access_token");
    if (cache.contains(key) && py::object(cache[key]).equal(token)) return;
    check(truthy(token), "Could not get access token");
    cache[key] = token;
}

void adopt_cached_token(py::handle self) {
    if (cache_disabled()) return;
    py::object cache = self.attr("access_token_cache");
    py::object key = self.attr("hash");
    if (cache.contains(key)) self.attr("_access_token") = cache[key];
}

}  // namespace hlv::access_tokens
