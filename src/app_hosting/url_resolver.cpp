// Addresses of one app version: its UI and API on the region's host, and
// the base of its system calls, in-cluster when this process runs next to it.
#include "app_hosting/parts.hpp"
#include "common/callable.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "model_hosting/hosting_common.hpp"

namespace hlv::app_hosting {

namespace {

using hosting::in_cluster_host;
using hosting::truthy;

py::object s(const char* text) { return py::str(text); }

// The query is joined without a separator, relying on the "/" with which `resolve` ends the
// internal address.
py::object with_query(py::handle self, const char* query) { return py::str(self.attr("internal_api_url")) + s(query); }

py::object info_init(Args& a) {
    a[0].attr("internal_api_url") = a[1];
    a[0].attr("ui_url") = a[2];
    a[0].attr("version") = a[3];
    a[0].attr("in_cluster") = a[4];
    return py::none();
}

// The last "/v<version>/" of the UI address becomes "/api/v<version>/".
py::object api_url(Args& a) {
    py::str ui(a[0].attr("ui_url"));
    py::object segment = s("/v") + py::str(a[0].attr("version")) + s("/");
    py::tuple parts = ui.attr("rpartition")(segment);
    // An empty middle part means the segment was not found, as with an address without a version;
    // the UI address is then returned unchanged.
    if (!truthy(parts[1])) return std::move(ui);
    return py::object(parts[0]) + s("/api") + segment + py::object(parts[2]);
}

// Every part goes in as it is: nothing trimmed, escaped or normalised.
py::object ui_url(py::handle host, py::handle prefix, py::handle name, py::handle version_info) {
    py::object url = py::str(host) + s("/") + py::str(prefix) + s("/") + py::str(name) + s("/");
    // Without version information the address ends after the app name, so it names the app and not
    // one version of it.
    if (truthy(version_info)) url = url + py::str(version_info.attr("version_tag")) + s("/");
    return url;
}

py::object base_url(Args& a) {
    py::object self = a[0], host = a[1], version_info = a[2], app_id = a[3];
    py::object ctx = self.attr("run_context");
    // The pair is the base address and whether it is in-cluster; `resolve` reads it by position.
    // Outside the cluster the caller's host is used as it came.
    if (!in_cluster_host(ctx, host)) return py::make_tuple(host, false);
    // App 12 in version 3 gives the service name "hlv-svc-apphost-api-12-v3", so each version is
    // reached through its own service.
    py::object service = s("hlv-svc-apphost-api-") + py::str(app_id) + s("-v") + py::str(version_info.attr("version"));
    return py::make_tuple(hosting::service_address(ctx, service), true);
}

py::object resolve(Args& a) {
    py::object self = a[0], host = a[1], prefix = a[2], name = a[3], version_info = a[4], app_id = a[5];
    // The call goes through the Python method with keywords, so these names must match the ones
    // declared for `_get_base_url` below.
    py::dict kw;
    kw["original_host_url"] = host;
    kw["version_info"] = version_info;
    kw["app_id"] = app_id;
    py::tuple base = self.attr("_get_base_url")(**kw);
    py::object internal = py::str(base[0]) + s("/") + py::str(prefix) + s("/") + py::str(name) + s("/api/") +
                          py::str(version_info.attr("version_tag")) + s("/");
    py::object version = version_info.attr("version");
    py::object info = import_attr(module_name, "AppHostUrlInfo");
    // A missing version is stored as an empty text; None would be written as the word "None" at
    // the end of `upload_url`.
    return info(internal, ui_url(host, prefix, name, version_info), truthy(version) ? version : s(""), base[1]);
}

}  // namespace

void add_url_resolver(py::module_& m) {
    ClassBuilder info(m, "AppHostUrlInfo");
    info.method(Fn("__init__").arg("self").arg("internal_api_url", "str").arg("ui_url", "str").arg("version", "str")
                    .arg("in_cluster", py::bool_(false), "bool"),
                info_init);
    // The version comes last because it is the value of the final query parameter.
    info.property("upload_url", [](Args& a) {
        return with_query(a[0], "?hlv_sys_task=upload&hlv_sys_params=") + py::str(a[0].attr("version"));
    });
    info.property("ping_url", [](Args& a) { return with_query(a[0], "?hlv_sys_task=ping"); });
    info.property("meta_url", [](Args& a) { return with_query(a[0], "?hlv_sys_task=meta"); });
    info.property("api_url", api_url);
    info.build();

    ClassBuilder r(m, "AppHostUrlResolver");
    // Fetched once while the module loads and held on the class, where `base_url` finds it through
    // `self`.
    r.attr("run_context", import_attr("halvoracore.run_context", "run_context_glbl"));
    r.static_method(Fn("resolve_ui_url").arg("original_host_url", "str").arg("prefix", "str").arg("app_name", "str")
                        .arg("version_info", py::none(), "Optional[AppVersionInfo]").returns("str"),
                    [](Args& a) { return ui_url(a[0], a[1], a[2], a[3]); });
    r.method(Fn("resolve").arg("self").arg("original_host_url", "str").arg("prefix", "str").arg("app_name", "str")
                 .arg("version_info", "AppVersionInfo").arg("app_id", "int").returns("AppHostUrlInfo"),
             resolve);
    r.method(Fn("_get_base_url").arg("self").arg("original_host_url", "str").arg("version_info", "AppVersionInfo")
                 .arg("app_id", "int").returns("Tuple[str, bool]"),
             base_url);
    r.build();
}

}  // namespace hlv::app_hosting
