#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "access_tokens/token_manager.hpp"

namespace hlv::access_tokens {

namespace {

// The "exp" claim, read without verifying the signature or any claim: the
// console issues the token, we only need to know when to renew it.
py::object expiry_of(py::handle token) {
    py::dict options;
    options["verify_signature"] = false;
    py::object payload = py::module_::import("jwt").attr("decode")(token, py::arg("options") = options);
    return payload[py::str("exp")];
}

}  // namespace

bool token_is_valid(py::handle self, py::handle token, py::handle margin) {
    check(truthy(token), "No token provided to check validity");
    py::object seconds = py::reinterpret_borrow<py::object>(margin);
    if (seconds.is_none()) {
        seconds = self.attr("DEFAULT_TOKEN_VALIDITY_SEC");
    } else {
        py::object maximum = self.attr("DEFAULT_MAX_TOKEN_VALIDITY_SEC");
        check(seconds < maximum, "token_validity_sec must be under " + py::str(maximum).cast<std::string>());
    }
    py::object now = import_attr("time", "time")();
    return (expiry_of(token) - seconds) > now;
}

}  // namespace hlv::access_tokens
