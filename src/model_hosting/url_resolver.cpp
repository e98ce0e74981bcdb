// Addresses of one model version on the region's model host, and the
// in-cluster upload address when this process runs next to it.
#include "common/callable.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "model_hosting/hosting_common.hpp"
#include "model_hosting/parts.hpp"

namespace hlv::model_hosting {

namespace {

using hosting::in_cluster_host;
using hosting::service_address;

// Joins host, prefix, model name and version tag into model host addresses by plain string
// concatenation. ModelHostUrlResolver.resolve asks _get_base_url which host uploads go to, then
// packs the upload address, the metadata address and the in-cluster flag into a ModelHostUrlInfo.
// resolve_model_url is static and builds a single address without looking at the run context.
py::object s(const char* text) { return py::str(text); }

// Every part goes in as it is: nothing trimmed, escaped or normalised.
py::object model_url(py::handle host, py::handle prefix, py::handle name, py::handle version_info, bool get_meta) {
    py::object url = py::str(host) + s("/") + py::str(prefix) + s("/") + py::str(name) + s("/");
    if (!version_info.is_none()) url = url + py::str(version_info.attr("version_tag")) + s("/");
    if (get_meta) url = url + s("?get_meta=true");
    return url;
}

py::object base_url(Args& a) {
    py::object self = a[0], host = a[1], key = a[2];
    py::object ctx = self.attr("run_context");
    // Outside the cluster the caller's host comes back unchanged with false; inside, the service
    // address replaces it, its name ending in the deployment key.
    if (!in_cluster_host(ctx, host)) return py::make_tuple(host, false);
    return py::make_tuple(service_address(ctx, s("hlv-svc-modelhost-") + py::str(key)), true);
}

py::object resolve(Args& a) {
    py::object self = a[0], host = a[1], key = a[2], prefix = a[3], name = a[4], version_info = a[5];
    py::dict kw;
    kw["original_host_url"] = host;
    kw["deployment_key"] = key;
    // Called through the Python attribute, so an override in a subclass takes effect. The keywords
    // must match the argument names registered for _get_base_url.
    py::tuple base = self.attr("_get_base_url")(**kw);
    // version_info is required here, while model_url accepts None and leaves the version part out.
    py::object upload = py::str(base[0]) + s("/") + py::str(prefix) + s("/") + py::str(name) + s("/") +
                        py::str(version_info.attr("version_tag")) + s("/?upload_model=true");
    py::object info = import_attr(module_name, "ModelHostUrlInfo");
    // Only the upload address uses the base; the metadata address keeps the original host even in
    // the cluster.
    return info(upload, model_url(host, prefix, name, version_info, true), base[1]);
}

}  // namespace

void add_url_resolver(py::module_& m) {
    ClassBuilder info(m, "ModelHostUrlInfo");
    info.method(Fn("__init__").arg("self").arg("upload_url", "str").arg("model_url", "str")
                    .arg("in_cluster", py::bool_(false), "bool"),
                [](Args& a) {
                    a[0].attr("upload_url") = a[1];
                    a[0].attr("model_url") = a[2];
                    a[0].attr("in_cluster") = a[3];
                    return py::none();
                });
    info.build();

    ClassBuilder r(m, "ModelHostUrlResolver");
    r.attr("run_context", import_attr("halvoracore.run_context", "run_context_glbl"));
    r.static_method(Fn("resolve_model_url").arg("original_host_url", "str").arg("prefix", "str")
                        .arg("model_name", "str").arg("version_info", py::none(), "Optional[ModelVersionInfo]")
                        .arg("get_meta", py::bool_(false), "bool").returns("str"),
                    [](Args& a) { return model_url(a[0], a[1], a[2], a[3], hosting::truthy(a[4])); });
    r.method(Fn("resolve").arg("self").arg("original_host_url", "str").arg("deployment_key", "str")
                 .arg("prefix", "str").arg("model_name", "str").arg("version_info", "ModelVersionInfo")
                 .returns("ModelHostUrlInfo"),
             resolve);
    r.method(Fn("_get_base_url").arg("self").arg("original_host_url", "str").arg("deployment_key", "str")
                 .returns("Tuple[str, bool]"),
             base_url);
    r.build();
}

}  // namespace hlv::model_hosting
