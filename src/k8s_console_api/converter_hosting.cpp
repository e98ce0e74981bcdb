// Model and app hosting records of the console: prefixes, models, apps,
// their versions (drafts left out of a model's or app's list) and the
// deployment settings a version runs with.
#include "common/pyutil.hpp"
#include "k8s_console_api/converter_parts.hpp"

namespace hlv::k8s_console_api {

namespace {

// int(value), an integer kept as it is.
py::object integer(py::handle value) { return py::int_(py::reinterpret_borrow<py::object>(value)); }

// A null has to be caught first, because int(None) raises TypeError.
py::object integer_or_none(py::handle value) { return value.is_none() ? py::none() : integer(value); }

// Truthiness decides, so null and "" both become None, while "prod" stays "prod".
py::object text_or_none(py::handle value) { return truthy(value) ? py::object(py::str(value)) : py::none(); }

// A missing key counts as false. Only true or the word "true" in some letter case counts as set; 1
// and "yes" do not.
py::object optional_flag(py::handle record, const char* key) {
    return py::bool_(has_key(record, key) && flag(record[key]));
}

// A missing key and a null both give None, while 0 stays 0 and "7" becomes 7.
py::object optional_integer(py::handle record, const char* key) {
    return has_key(record, key) ? integer_or_none(record[key]) : py::none();
}

// The empty text stands only for an absent key. A value that is present goes through str(), so 3
// becomes "3".
py::object optional_text(py::handle record, const char* key) {
    return has_key(record, key) ? py::str(record[key]) : py::str("");
}

// The versions under `key` in the console's order, drafts left out.
py::list published_versions(py::handle self, py::handle record, const char* key, const char* operation) {
    // A record without the key gives an empty list, not None. From the entries {"draft": true},
    // {"draft": "false"} and {}, the last two are kept, since a version without a draft entry
    // counts as published.
    py::list versions;
    if (!has_key(record, key)) return versions;
    // Looked up by name on self, so a subclass can replace the conversion of single versions
    // without touching this loop.
    py::object convert = self.attr(operation);
    for (auto version : record[key]) {
        if (has_key(version, "draft") && flag(version["draft"])) continue;
        versions.append(convert(version));
    }
    return versions;
}

// Both keys are required, and a missing one raises KeyError. The parameter list has to match the
// function pointer that add_static_conversion takes.
py::object prefix_record(const char* record_name, py::handle d) {
    return console_records(record_name)(py::arg("key") = py::str(d["key"]), py::arg("prefix") = py::str(d["prefix"]));
}

// Only key and prefix are required. Absent texts become "", an absent sort_order None and absent
// flags false. optional_value hands on what the record holds, so a visible_name that is present
// but null stays None.
py::object app_prefix(py::handle d) {
    py::str key(d["key"]);
    py::str prefix(d["prefix"]);
    return console_records("AppPrefix")(
        py::arg("key") = key, py::arg("prefix") = prefix,
        py::arg("visible_name") = optional_value(d, "visible_name", py::str("")),
        py::arg("description") = optional_value(d, "description", py::str("")),
        py::arg("icon") = optional_value(d, "icon", py::str("")), py::arg("sort_order") = optional_integer(d, "sort_order"),
        py::arg("has_extra_conf") = optional_flag(d, "has_extra_conf"),
        py::arg("has_extra_secret") = optional_flag(d, "has_extra_secret"));
}

// The parts are read into locals first because C++ leaves the evaluation order of call arguments
// open. This way a record with several faults fails on the same one each time: versions, then id,
// name and prefix.
py::object model_meta(py::handle self, py::handle d) {
    py::list versions = published_versions(self, d, "model_versions", "convert_model_version_dict_to_model_version");
    py::object model_id = integer(d["id"]);
    py::str name(d["name"]);
    // The nested prefix record goes through the class's own conversion, found by name on self, so
    // an override applies here too.
    py::object prefix = self.attr("convert_model_prefix_dict_to_model_prefix")(d["model_prefix"]);
    return console_records("ModelMeta")(py::arg("model_id") = model_id, py::arg("name") = name,
                                        py::arg("model_prefix") = prefix, py::arg("model_versions") = versions);
}

// Works like model_meta, but reads the versions last, so a bad id, name or prefix is reported
// before any version is converted. The remaining fields are optional and get the same fallbacks as
// in app_prefix.
py::object app_meta(py::handle self, py::handle d) {
    py::object app_id = integer(d["id"]);
    py::str name(d["name"]);
    py::object prefix = self.attr("convert_app_prefix_dict_to_app_prefix")(d["app_prefix"]);
    py::list versions = published_versions(self, d, "app_versions", "convert_app_version_dict_to_app_version");
    return console_records("AppMeta")(
        py::arg("app_id") = app_id, py::arg("name") = name, py::arg("app_prefix") = prefix,
        py::arg("app_versions") = versions, py::arg("visible_name") = optional_value(d, "visible_name", py::str("")),
        py::arg("description") = optional_value(d, "description", py::str("")),
        py::arg("owner_email") = optional_value(d, "owner_email", py::str("")),
        py::arg("icon") = optional_value(d, "icon", py::str("")), py::arg("sort_order") = optional_integer(d, "sort_order"),
        py::arg("has_extra_conf") = optional_flag(d, "has_extra_conf"),
        py::arg("has_extra_secret") = optional_flag(d, "has_extra_secret"));
}

// A model and an app version differ only in the key and record of their deployment.
struct VersionKind {
    // Names the class looked up through console_records, and also serves as the declared return
    // type of the conversion.
    const char* record;
    // Used twice: as the key read from the JSON record and as the keyword passed to the record
    // class, so the two names must stay equal.
    const char* deployment_key;
    // The method on self that converts the nested deployment. It must match a name registered in
    // add_hosting_conversions.
    const char* deployment_operation;
};

constexpr VersionKind model_version{"ModelMetaVersion", "model_deployment",
                                    "convert_model_deployment_dict_to_model_deployment"};
constexpr VersionKind app_version{"AppMetaVersion", "app_deployment_setting",
                                  "convert_app_deployment_setting_dict_to_app_deployment_setting"};

// For app_version, d["app_deployment_setting"] goes through
// convert_app_deployment_setting_dict_to_app_deployment_setting, and the result becomes the
// app_deployment_setting argument of AppMetaVersion. The id, version, deployment and stage keys
// must all be present, but a null or empty stage becomes None.
py::object version_record(const VersionKind& kind, py::handle self, py::handle d) {
    py::object version_id = integer(d["id"]);
    py::str version(d["version"]);
    py::object deployment = self.attr(kind.deployment_operation)(d[kind.deployment_key]);
    py::object stage = text_or_none(d["stage"]);
    py::dict kw;
    kw["version_id"] = version_id;
    kw["version"] = version;
    kw[kind.deployment_key] = deployment;
    kw["stage"] = stage;
    return console_records(kind.record)(**kw);
}

// Serves model and app deployments alike; only the record class differs. startup_script is a
// yes/no flag here, not the text of a script. Only key and name are required.
py::object deployment_record(const char* record_name, py::handle d) {
    py::object startup_script = optional_flag(d, "startup_script");
    py::str key(d["key"]);
    py::str name(d["name"]);
    return console_records(record_name)(
        py::arg("key") = key, py::arg("name") = name, py::arg("worker_type") = optional_text(d, "worker_type"),
        py::arg("scaling") = optional_text(d, "scaling"), py::arg("startup_script") = startup_script,
        py::arg("custom_image") = optional_text(d, "custom_image"));
}

// `record` is both the declared return type and the first argument of `convert`. The lambda keeps
// the bare pointer for as long as the class lives, so pass a string literal, not the c_str() of a
// temporary.
void add_static_conversion(ClassBuilder& c, const char* operation, const char* parameter, const char* record,
                           py::object (*convert)(const char*, py::handle)) {
    c.static_method(Fn(operation).arg(parameter, "dict").returns(record),
                    [record, convert](Args& a) { return convert(record, a[0]); });
}

// The lambda holds a reference to `kind`, not a copy. That works for the two namespace-level
// constants, which last as long as the program; a local or temporary VersionKind would be left
// dangling.
void add_version_conversion(ClassBuilder& c, const char* operation, const VersionKind& kind) {
    c.method(Fn(operation).arg("self").arg("version_dict", "dict").returns(kind.record),
             [&kind](Args& a) { return version_record(kind, a[0], a[1]); });
}

}  // namespace

// model_meta, app_meta and version_record find their nested conversions by these Python names when
// they run. Renaming one here without changing the lookup still compiles and fails only at the
// call.
void add_hosting_conversions(ClassBuilder& c) {
    add_static_conversion(c, "convert_model_prefix_dict_to_model_prefix", "model_prefix_dict", "ModelPrefix",
                          prefix_record);
    c.static_method(Fn("convert_app_prefix_dict_to_app_prefix").arg("app_prefix_dict", "dict").returns("AppPrefix"),
                    [](Args& a) { return app_prefix(a[0]); });
    // A method and not static, because it needs self to reach the prefix and version conversions.
    // Hence self is a[0] and the dict a[1].
    c.method(Fn("convert_model_dict_to_model_meta").arg("self").arg("model_dict", "dict").returns("ModelMeta"),
             [](Args& a) { return model_meta(a[0], a[1]); });
    c.method(Fn("convert_app_dict_to_app_meta").arg("self").arg("app_dict", "dict").returns("AppMeta"),
             [](Args& a) { return app_meta(a[0], a[1]); });
    add_version_conversion(c, "convert_app_version_dict_to_app_version", app_version);
    add_version_conversion(c, "convert_model_version_dict_to_model_version", model_version);
    add_static_conversion(c, "convert_model_deployment_dict_to_model_deployment", "model_depl_dict",
                          "ModelDeployment", deployment_record);
    add_static_conversion(c, "convert_app_deployment_setting_dict_to_app_deployment_setting",
                          "app_depl_setting_dict", "AppDeploymentSetting", deployment_record);
}

}  // namespace hlv::k8s_console_api
