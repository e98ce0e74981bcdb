// Launch parameters handed to a new worker, the launch configuration of one
// worker, and the inbound firewall rules its security group must carry.
#include "cloud_model/bodies.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::cloud_model {

namespace {

py::object params_of(py::handle self) { return self.attr("_additional_params_dict"); }

// What the launching process knows and the new worker should share: its log
// levels (under the names of the variables a process reads them from), the
// choice to skip TLS checks and the map API key.  Keys already in the store
// stay unless one of these overwrites them.
void add_process_defaults(py::object store) {
    const py::object log_manager = hlv::import_attr("halvoracore.log_setup", "LogManager");
    const py::object level = log_manager.attr("get_default_log_level")();
    if (!level.equal(py::str("INFO"))) store["HLV_LOG_LEVEL"] = level;
    const py::object modules_level = log_manager.attr("get_modules_log_level")();
    if (py::bool_(modules_level)) store["HLV_MODULES_LOG_LEVEL"] = modules_level;

    const py::object settings = hlv::import_attr("halvoracore.core_settings", "core_settings_glbl");
    if (py::bool_(settings.attr("network__bypass_ssl_verification"))) store["bypass_ssl_verification"] = py::bool_(true);
    const py::object maps_key = settings.attr("cloud__google_maps_api_key");
    if (py::bool_(maps_key)) store["GOOGLE_MAPS_API_KEY"] = maps_key;
}

py::object params_init(Args& a) {
    // The caller's dictionary becomes the store itself, so the caller sees
    // what is added to it.
    const py::object store = a.is_none(1) ? py::object(py::dict()) : a[1];
    a[0].attr("_additional_params_dict") = store;
    add_process_defaults(store);
    return py::none();
}

py::object startup_script_b64(py::handle script) {
    const py::object raw = script.attr("encode")("utf-8");
    return hlv::import_attr("base64", "b64encode")(raw).attr("decode")("ascii");
}

// A named setter: its one value goes, unchanged, through `set` under `key`.
Impl setter_of(const char* key) {
    return [key](Args& a) {
        a[0].attr("set")(key, a[1]);
        return py::none();
    };
}

py::object set_image_pull_policy(Args& a) {
    const py::tuple allowed = py::make_tuple("Always", "IfNotPresent", "Never");
    const int found = PySequence_Contains(allowed.ptr(), a[1].ptr());
    if (found < 0) throw py::error_already_set();
    hlv::check(found == 1, "image_pull_policy must be either 'Always', 'IfNotPresent', 'Never'");
    a[0].attr("set")("image_pull_policy", a[1]);
    return py::none();
}

// ------------------------------------------------------------ launch configuration

const char* const config_fields[] = {"disk_size", "launch_instance_settings", "key_pair_name",
                                     "instance_template", "name", "instance_profile_name"};

py::object config_init(Args& a) {
    a[0].attr("uuid") = py::str(hlv::import_attr("uuid", "uuid4")());
    std::size_t slot = 1;
    for (const char* field : config_fields) a[0].attr(field) = a[slot++];
    return py::none();
}

// ------------------------------------------------------------ inbound firewall rules

// The rules read back from the cloud carry no description, so the
// description is no part of a rule's identity.
py::object rule_eq(Args& a) {
    const py::object rule_class = hlv::import_attr("halvoracore.cloud_model", "SecurityGroupRule");
    if (!py::isinstance(a[1], rule_class)) return py::bool_(false);
    py::object result;
    for (const char* field : {"from_port", "to_port", "ip_protocol"}) {
        PyObject* r = PyObject_RichCompare(a[0].attr(field).ptr(), a[1].attr(field).ptr(), Py_EQ);
        if (!r) throw py::error_already_set();
        result = py::reinterpret_steal<py::object>(r);
        if (!py::bool_(result)) break;
    }
    return result;
}

py::object rule_str(Args& a) {
    const py::handle self = a[0];
    return py::str("SecurityGroupRule : from_port : {} , to_port: {} , ip_protocol : {} , description: {}")
        .format(py::str(self.attr("from_port")), py::str(self.attr("to_port")), py::str(self.attr("ip_protocol")),
                py::str(self.attr("description")));
}

}  // namespace

void add_launch_bodies(Bodies& b) {
    b["AdditionalParams.__init__"] = params_init;
    b["AdditionalParams.set"] = [](Args& a) {
        params_of(a[0])[a[1]] = a[2];
        return py::none();
    };
    b["AdditionalParams.set_startup_script"] = [](Args& a) {
        a[0].attr("set")("startup_script_b64", startup_script_b64(a[1]));
        return py::none();
    };
    b["AdditionalParams.set_image_pull_policy"] = set_image_pull_policy;
    b["AdditionalParams.set_bypass_ssl_verification"] = setter_of("bypass_ssl_verification");
    b["AdditionalParams.set_distributed_conf_dict"] = setter_of("distributed_conf_dict");
    b["AdditionalParams.to_dict"] = [](Args& a) { return params_of(a[0]); };

    b["CloudInstanceConfig.__init__"] = config_init;
    b["CloudInstanceConfig.get_safe_instance_profile_name"] = [](Args& a) -> py::object {
        const py::object profile = a[0].attr("instance_profile_name");
        return profile.is_none() ? py::str("") : profile;
    };

    b["SecurityGroupRule.__eq__"] = rule_eq;
    b["SecurityGroupRule.__str__"] = rule_str;
}

}  // namespace hlv::cloud_model
