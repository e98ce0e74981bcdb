// AWSNodeManager: creating an EC2 key pair tagged with its owner, and
// deleting one.  The key material goes to the caller and nowhere else.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "compute_node/support.hpp"

namespace hlv::compute_node {

namespace {

// Builds one tag specification for the create call, so the owner is attached as the key pair comes
// into being and no second tagging request is needed.
py::dict owner_tags(py::handle username) {
    py::dict tag;
    tag["Key"] = "halvora_username";
    tag["Value"] = username;
    py::dict spec;
    spec["ResourceType"] = "key-pair";
    spec["Tags"] = one(tag);
    return spec;
}

// Returns a pair: the key material with a success result, or None with an error result. Only SDK
// client errors become such a result; others go on to the caller.
py::object create_key_pair(Args& a) {
    py::object self = a[0], name = a[1];
    py::object username = a[2];
    try {
        py::object client = self.attr("_get_client")();
        if (username.is_none()) username = py::str("Unknown");
        // Has to be in place before the request, because the response contains the private key.
        SdkPayloadRedaction quiet;
        py::object response = client.attr("create_key_pair")(py::arg("KeyName") = name,
                                                             py::arg("TagSpecifications") = one(owner_tags(username)));
        // EC2 hands out the private key only in this response, so a caller that drops it cannot
        // fetch it again.
        return py::make_tuple(response["KeyMaterial"], success_result());
    } catch (py::error_already_set& e) {
        if (!is_client_error(e)) throw;
        HandledException scope(e);
        log(self, "error",
            "Exception occurred when tyring to create key_pair_name: " + text(name) + " username: " + text(username),
            true);
        py::object code = client_error_code(e);
        // Only a missing permission gets a code of its own; for other client errors the code is
        // None and the message has to explain.
        py::object error_code_ =
            code.equal(py::str("UnauthorizedOperation")) ? error_code("UNAUTHORIZED_OPERATION") : py::none();
        return py::make_tuple(py::none(), error_result(client_error_message(e), error_code_));
    }
}

// Catches nothing, unlike the creation above: a client error reaches the caller as an exception.
py::object delete_key_pair(Args& a) {
    py::object client = a[0].attr("_get_client")();
    SdkPayloadRedaction quiet;
    client.attr("delete_key_pair")(py::arg("KeyName") = a[1]);
    return py::none();
}

}  // namespace

void add_aws_key_pairs(ClassBuilder& c) {
    c.method(create_key_pair_fn(), create_key_pair);
    c.method(delete_key_pair_fn(), delete_key_pair);
}

}  // namespace hlv::compute_node
