/*
 * Declares the Python classes for cloud credentials: an abstract base, a local and an AWS kind,
 * and a factory that builds one of the two from a dict. Only signatures are given here; the
 * behaviour comes from `bodies`, matched by class and operation name, so a name changed here must
 * change there too. The base has to be built first, because both kinds fetch it from the module as
 * their parent.
 */
#include "cloud_model/declarations.hpp"

namespace hlv::cloud_model {

namespace {

void declare_cloud_auth(py::module_& m, Bodies& bodies) {
    ClassDecl c(m, bodies, "CloudAuth", py::make_tuple(m.attr("ABC")));
    c.abstract_method(self_op("to_dict").returns("dict"));
    c.abstract_method(self_op("get_ready"));
    // A property, not a method: callers read is_ready without parentheses, and both kinds below
    // have to declare it the same way.
    c.abstract_property(self_op("is_ready").returns("bool"));
    c.build();
}

void declare_local_auth(py::module_& m, Bodies& bodies) {
    ClassDecl c(m, bodies, "LocalCloudAuth", py::make_tuple(m.attr("CloudAuth")));
    c.method(self_op("__init__"));
    c.method(self_op("to_dict").returns("dict"));
    c.method(self_op("__str__").returns("str"));
    c.method(self_op("get_ready"));
    c.property(self_op("is_ready").returns("bool"));
    c.build();
}

// The keys stay behind properties: a profile-based credential reads them from
// the profile on first use.
void declare_aws_auth(py::module_& m, Bodies& bodies) {
    ClassDecl c(m, bodies, "AWSCloudAuth", py::make_tuple(m.attr("CloudAuth")));
    Fn init = self_op("__init__");
    // This order fixes the positions that aws_init reads: a[1] is the key id, a[4] the profile.
    // Reordering the names would store values in the wrong fields.
    for (const char* key : {"aws_access_key_id", "aws_secret_access_key", "aws_session_token", "aws_profile"})
        init.arg(key, py::none(), "Optional[str]");
    c.method(init);
    c.method(self_op("get_ready"));
    c.property(self_op("is_ready").returns("bool"));
    // aws_profile is absent because the constructor stores it as a plain attribute of that name.
    for (const char* key : {"aws_access_key_id", "aws_secret_access_key", "aws_session_token"})
        c.property(self_op(key).returns("Optional[str]"));
    c.method(self_op("to_dict").returns("dict"));
    c.method(self_op("__str__").returns("str"));
    c.method(self_op("_populate_keys_from_profile"));
    c.method(self_op("_needs_populating_access_key").returns("bool"));
    c.build();
}

}  // namespace

void declare_auth(py::module_& m, Bodies& bodies) {
    declare_cloud_auth(m, bodies);
    declare_local_auth(m, bodies);
    declare_aws_auth(m, bodies);
    ClassDecl factory(m, bodies, "CloudAuthFactory");
    factory.static_method(Fn("from_dict").arg("d", "dict").returns("Union[AWSCloudAuth, LocalCloudAuth]"));
    factory.build();
}

}  // namespace hlv::cloud_model
