// access_tokens: console login tokens, their refresh rules and the process-wide cache.
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "access_tokens/token_manager.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace at = hlv::access_tokens;

namespace {

void add_construction(hlv::ClassBuilder& c) {
    // One dict on the class, shared by the managers of the process; `hash` is the key, so two
    // managers with the same login find the same token.
    c.attr("access_token_cache", py::dict());
    c.attr("logger", hlv::get_logger("CORE"));
    c.attr("DEFAULT_TOKEN_VALIDITY_SEC", py::int_(60));
    // An exclusive limit for a margin passed by the caller: 299 is accepted, 300 fails the check.
    // The default of 60 is taken without this test; with it a token expiring at 1000 counts as
    // valid until the clock reaches 940.
    c.attr("DEFAULT_MAX_TOKEN_VALIDITY_SEC", py::int_(300));
    c.method(Fn("__init__")
                 .arg("self")
                 .arg("host_url", "str")
                 .arg("refresh_token", py::none(), "Optional[str]")
                 .arg("email", py::none(), "Optional[str]")
                 .arg("password", py::none(), "Optional[str]")
                 .arg("access_token", py::none(), "Optional[str]"),
             [](Args& a) {
                 at::init(a[0], a[1], a[2], a[3], a[4], a[5]);
                 return py::none();
             });
    // Worked out from the current attributes, so when a new login replaces `refresh_token` the key
    // changes and a token stored before stays under the old key.
    c.property("hash", [](Args& a) { return at::cache_key(a[0]); });
}

void add_operations(hlv::ClassBuilder& c) {
    c.method(Fn("get_access_token").arg("self").arg("token_validity_sec", py::none(), "Optional[int]").returns("str"),
             [](Args& a) { return at::get_access_token(a[0], a[1]); });
    c.method(Fn("login_with_credentials").arg("self").returns("K8sAuthToken"),
             [](Args& a) { return at::login_with_credentials(a[0]); });
    // The C++ code calls this and the underscore methods below by name through `self`, so a Python
    // subclass or test that replaces one changes the flow, and a renamed one breaks those calls.
    c.method(Fn("_update_access_token_cache").arg("self"), [](Args& a) {
        at::update_cache(a[0]);
        return py::none();
    });
    c.method(Fn("_token_is_valid")
                 .arg("self")
                 .arg("token", "str")
                 .arg("token_validity_sec", py::none(), "Optional[int]")
                 .returns("bool"),
             [](Args& a) -> py::object { return py::bool_(at::token_is_valid(a[0], a[1], a[2])); });
    c.method(Fn("_get_api_url").arg("self").arg("api_name", "str").returns("str"),
             [](Args& a) { return at::api_url(a[0], a[1]); });
    c.method(Fn("_get_new_access_token_with_refresh_token").arg("self").returns("bool"),
             [](Args& a) -> py::object { return py::bool_(at::refresh_with_refresh_token(a[0])); });
}

}  // namespace

PYBIND11_MODULE(access_tokens, m) {
    py::module_::import("halvoracore.core_settings");
    py::module_::import("halvoracore.run_context");
    hlv::ClassBuilder c(m, "K8sTokenManager");
    add_construction(c);
    add_operations(c);
    c.build();
}
