/*
 * Connects the manager to AWS: aws_init runs the base constructor and then makes an IAM and an STS
 * client, each through make_client with a session of its own from `_create_session`. The order
 * matters, as make_client reads `core_settings` and `region`, and create_session reads `auth`.
 */
#include "iam_admin/aws_connection.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "iam_admin/iam_calls.hpp"

namespace hlv::iam_admin {

namespace {

py::object make_client(py::handle self, const char* service) {
    py::object settings = self.attr("core_settings");
    const bool verify = !py::bool_(settings.attr("network__bypass_ssl_verification"));
    // None leaves botocore at its default configuration; a Config is built only for a proxy.
    py::object config = py::none();
    if (py::bool_(settings.attr("proxy_enabled"))) {
        auto [http_proxy, https_proxy] = unpack_pair(settings.attr("get_proxy_conf_tuple")());
        py::dict proxies;
        proxies["http"] = http_proxy;
        proxies["https"] = https_proxy;
        config = hlv::import_attr("botocore.config", "Config")(py::arg("proxies") = proxies);
    }
    py::object session = self.attr("_create_session")();
    return session.attr("client")(service, py::arg("region_name") = self.attr("region").attr("name"),
                                  py::arg("config") = config, py::arg("verify") = verify);
}

}  // namespace

py::object aws_init(Args& a) {
    py::handle self = a[0];
    global("IAMManager").attr("__init__")(self, a[1], a[2]);
    // Checked before the first client is made, because create_session reads the `aws_` fields of
    // this type.
    hlv::check(py::isinstance(a[2], global("AWSCloudAuth")), "");
    self.attr("core_settings") = global("core_settings_glbl");
    self.attr("iam_client") = self.attr("_get_iam_client")();
    self.attr("sts_client") = self.attr("_get_sts_client")();
    return py::none();
}

py::object get_iam_client(Args& a) { return make_client(a[0], "iam"); }

py::object get_sts_client(Args& a) { return make_client(a[0], "sts"); }

py::object create_session(Args& a) {
    py::object auth = a[0].attr("auth");
    py::object session = hlv::import_attr("boto3", "Session");
    py::object profile = auth.attr("aws_profile");
    // A profile wins: the explicit keys are then not even read.
    if (py::bool_(profile)) return session(py::arg("profile_name") = profile);
    // If all three values are None, boto3 goes on to its usual search for credentials, such as
    // environment variables and the shared files.
    return session(py::arg("aws_access_key_id") = auth.attr("aws_access_key_id"),
                   py::arg("aws_secret_access_key") = auth.attr("aws_secret_access_key"),
                   py::arg("aws_session_token") = auth.attr("aws_session_token"));
}

}  // namespace hlv::iam_admin
