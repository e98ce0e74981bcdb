/*
 * Hooks a filter into botocore's parser logger for the life of a scope, so that a record holding a
 * secret key loses its body but is still logged.
 */
#include "iam_admin/secret_redaction.hpp"

namespace hlv::iam_admin {

namespace {

py::object redact_secret_body(Args& a) {
    py::object record = a[0];
    if (py::str(record.attr("args")).attr("__contains__")("SecretAccessKey").cast<bool>()) {
        record.attr("msg") = py::str("Response body not logged: it holds a secret access key");
        // The arguments must go along with the message: logging would otherwise try to format them
        // into a text without placeholders.
        record.attr("args") = py::tuple();
    }
    return py::bool_(true);
}

}  // namespace

SecretBodyRedaction::SecretBodyRedaction()
    : logger_(py::module_::import("logging").attr("getLogger")("botocore.parsers")),
      filter_(hlv::make_function(Fn("redact_secret_body").arg("record").module("halvoracore.iam_admin"),
                                 redact_secret_body)) {
    logger_.attr("addFilter")(filter_);
}

SecretBodyRedaction::~SecretBodyRedaction() {
    // An exception leaving a destructor would end the process.
    try {
        logger_.attr("removeFilter")(filter_);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("removing the secret-body log filter");
    }
}

}  // namespace hlv::iam_admin
