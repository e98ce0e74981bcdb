/*
 * Builds console clients for Python callers through static methods of K8sConsoleClientFactory.
 * Plain settings are wrapped in a K8sConfig, that in a K8sRegion, and client_for turns the region
 * into a K8sConsoleClient. The default route takes its settings from the run context and goes
 * through the public create method, while a caller that already holds a region skips the wrapping.
 */
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "k8s_console_api/client.hpp"

namespace hlv::k8s_console_api {

namespace {

py::object client_for(py::object region) { return import_attr(module_name, "K8sConsoleClient")(region); }

py::object create(Args& a) {
    py::dict conf_kw;
    // The positions follow the argument order declared in add_factory, so the two must change
    // together. Optional arguments that were left out arrive as none and are still passed on by
    // name.
    conf_kw["host_url"] = a[0];
    conf_kw["refresh_token"] = a[1];
    conf_kw["email"] = a[2];
    conf_kw["access_token"] = a[3];
    py::dict region_kw;
    region_kw["k8s_config"] = import_attr("halvoracore.console_records", "K8sConfig")(**conf_kw);
    return client_for(import_attr("halvoracore.cloud_model", "K8sRegion")(**region_kw));
}

// The console of the cluster this process runs in, signed on with the
// refresh token that the deployment hands to the process.
py::object create_default(Args&) {
    py::object context = import_attr("halvoracore.run_context", "run_context_glbl");
    py::object host_url = context.attr("is_local_k8s").cast<bool>() ? context.attr("internal_k8s_url")
                                                                     : context.attr("default_k8s_host_url");
    check(!host_url.is_none(), "");
    py::object refresh_token = context.attr("refresh_token");
    if (refresh_token.is_none()) raise(PyExc_SystemError, "Couldn't get refresh_token.");
    py::dict kw;
    kw["host_url"] = host_url;
    kw["email"] = context.attr("user_email");
    kw["refresh_token"] = refresh_token;
    // Called through the Python class so that the defaults declared for create apply; access_token
    // is not set here and therefore arrives as none.
    return import_attr(module_name, "K8sConsoleClientFactory").attr("create")(**kw);
}

}  // namespace

void add_factory(py::module_& m) {
    ClassBuilder cls(m, "K8sConsoleClientFactory");
    cls.static_method(Fn("create")
                          .arg("host_url", "str")
                          .arg("refresh_token", py::none(), "Optional[str]")
                          .arg("email", py::none(), "Optional[str]")
                          .arg("access_token", py::none(), "Optional[str]")
                          .returns("K8sConsoleClient"),
                      create);
    cls.static_method(Fn("create_with_region").arg("region", "K8sRegion").returns("K8sConsoleClient"),
                      [](Args& a) { return client_for(a[0]); });
    cls.static_method(Fn("create_default").returns("K8sConsoleClient"), create_default);
    cls.build();
}

}  // namespace hlv::k8s_console_api
