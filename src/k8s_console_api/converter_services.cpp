// An add-on service record of the console into the service object of its
// kind; a kind the platform does not support yet gives none.
#include "common/pyutil.hpp"
#include "k8s_console_api/converter_parts.hpp"

namespace hlv::k8s_console_api {

namespace {

// Each pair holds a member name of ExternalServiceType and the record class built for it. A kind
// without a pair ends in the warning and None.
constexpr std::pair<const char*, const char*> service_classes[] = {
    {"AIRFLOW", "WorkflowService"}, {"MLFLOW", "ExperimentService"}, {"GRAFANA", "ObservabilityService"}};

py::object ext_svc_to_service(py::handle self, py::handle d) {
    py::object service_types = console_records("ExternalServiceType");
    py::object service_type = service_types.attr("from_value")(d["service_type"]);
    py::dict kw;
    // Absent connection keys are passed as None, so the service class gets all five keywords
    // whatever its kind.
    for (const char* key : {"url", "oauth_key", "db_key", "obj_key", "git_key"})
        kw[key] = optional_value(d, key, py::none());
    // The configuration arrives as JSON text. Empty text is not valid JSON, so an absent, null or
    // empty value becomes None without being parsed.
    bool has_configuration = has_key(d, "configuration") && truthy(d["configuration"]);
    kw["configuration"] = has_configuration ? json_loads(d["configuration"]) : py::none();
    // key and name are read only after a kind has matched, so an unsupported record that lacks
    // them still gets the warning and None instead of a KeyError.
    for (const auto& [member, class_name] : service_classes) {
        if (!service_type.equal(service_types.attr(member))) continue;
        return console_records(class_name)(py::arg("key") = py::str(d["key"]), py::arg("name") = py::str(d["name"]),
                                           **kw);
    }
    self.attr("logger").attr("warning")(py::str("Service Type: ") + py::str(service_type) +
                                        py::str(" is not supported yet."));
    return py::none();
}

}  // namespace

void add_service_conversions(ClassBuilder& c) {
    c.method(
        Fn("convert_ext_svc_dict_to_external_svc").arg("self").arg("ext_svc_dict", "dict").returns("Optional[ExternalService]"),
        [](Args& a) { return ext_svc_to_service(a[0], a[1]); });
}

}  // namespace hlv::k8s_console_api
