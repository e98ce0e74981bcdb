// Bindings of the settings module: ConfBase, CoreConf and core_settings_glbl.
#include "core_settings/settings.hpp"
#include "common/pyclass.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::ClassBuilder;
using hlv::Fn;
namespace cs = hlv::core_settings;

namespace {

using Getter = py::object (*)(py::handle);
using Setter = void (*)(py::handle, py::handle);
using Action = void (*)(py::handle);

// Binds two plain C++ functions as one Python property. The lambdas copy the function pointers,
// because they run long after this call has returned. Without a set function, c.property gets a
// null setter.
void prop(ClassBuilder& c, const char* name, Getter get, Setter set = nullptr) {
    hlv::Impl setter = nullptr;
    if (set) setter = [set](Args& a) { set(a[0], a[1]); return py::none(); };
    c.property(name, [get](Args& a) { return get(a[0]); }, setter);
}

void getter_method(ClassBuilder& c, const char* name, Getter f) {
    c.method(Fn(name).arg("self"), [f](Args& a) { return f(a[0]); });
}

void action_method(ClassBuilder& c, const char* name, Action f) {
    c.method(Fn(name).arg("self"), [f](Args& a) { f(a[0]); return py::none(); });
}

// Setter fits here because a one-argument method has the same shape as a property setter: self,
// one value and no result. Python callers get None.
void one_arg_method(ClassBuilder& c, const char* name, const char* arg, Setter f) {
    c.method(Fn(name).arg("self").arg(arg), [f](Args& a) { f(a[0], a[1]); return py::none(); });
}

// Collects the members in a ClassBuilder but makes the class by calling ABCMeta itself, so that
// Python refuses to create an object while an abstract method lacks an implementation. CoreConf
// supplies both.
py::object bind_conf_base(py::module_& m) {
    py::module_ abc = py::module_::import("abc");
    ClassBuilder c(m, "ConfBase");
    c.attr("CONFIG_DIR", py::str(".halvora"));
    c.attr("LOG_DIR", py::str("logs"));
    c.attr("INSTANCES_DIR", py::str("instances"));
    c.attr("KEY_PAIRS_DIR", py::str("key_pairs"));
    // One logger on the class serves every settings object, and logger_of finds it through self.
    // The module must already hold get_logger and Log when this runs.
    c.attr("logger", m.attr("get_logger")(m.attr("Log").attr("CORE")));
    action_method(c, "__init__", cs::conf_base_init);
    // abstractmethod marks the function that c.method has just put into the namespace, so the mark
    // comes second. ABCMeta reads the marks when the class is made, and marking later would have
    // no effect.
    for (const char* name : {"get_default_config_dir", "get_conf_file_name"}) {
        c.method(Fn(name).arg("self"), [](Args&) { return py::none(); });
        c.namespace_dict()[name] = abc.attr("abstractmethod")(c.namespace_dict()[name]);
    }
    getter_method(c, "get_default_config_file_path", cs::default_config_file_path);
    getter_method(c, "get_config_dir", cs::config_dir);
    action_method(c, "create_core_settings", cs::create_core_settings);
    action_method(c, "create_config_dir", cs::create_config_dir);
    // The two names stay callable, but a call ends in NotImplementedError from retired_folder. The
    // lambda spells out its return type because its body returns no value from which to deduce
    // one.
    for (const char* name : {"get_instances_dir", "get_key_pairs_dir"}) {
        c.method(Fn(name).arg("self").returns("str"), [](Args&) -> py::object { cs::retired_folder(); });
    }
    getter_method(c, "get_config_file_path", cs::config_file_path);
    action_method(c, "_save", cs::save);
    c.static_method(Fn("_convert_key_value").arg("key_value").arg("key_type"),
                    [](Args& a) { return cs::convert_key_value(a[0], a[1]); });
    // The trailing arguments arrive together as a[4]. Each is a (predicate, message) pair: a chunk
    // size passes two, one for > 0 and one for <= 1000, while a plain text read passes none.
    c.method(Fn("_get").arg("self").arg("section", "str").arg("key", "str").arg("key_type", cs::str_type())
                 .var_args("validation_tuples"),
             [](Args& a) { return cs::typed_get(a[0], a[1], a[2], a[3], a[4]); });
    // Being static, it has no self, so a[0] is already section_dict.
    c.static_method(Fn("_get_list").arg("section_dict", "dict").arg("key_format", "str"),
                    [](Args& a) { return cs::get_list(a[0], a[1]); });
    c.method(Fn("_get_section_list").arg("self").arg("section_prefix", "str").arg("type_dict", py::none()),
             [](Args& a) { return cs::get_section_list(a[0], a[1], a[2]); });
    c.method(Fn("_save_section_list").arg("self").arg("section_prefix", "str").arg("value"), [](Args& a) {
        cs::save_section_list(a[0], a[1], a[2]);
        return py::none();
    });
    c.method(Fn("_save_value").arg("self").arg("section", "str").arg("key", "str").arg("value"), [](Args& a) {
        cs::save_value(a[0], a[1], a[2], a[3]);
        return py::none();
    });
    // The namespace has to be complete by now. The empty tuple means no base but object, and the
    // class is returned as well as stored so that CoreConf can inherit from it.
    py::object cls = abc.attr("ABCMeta")("ConfBase", py::tuple(), c.namespace_dict());
    m.attr("ConfBase") = cls;
    return cls;
}

// Adds to the CoreConf builder that the caller owns, so it has to run before that builder's
// build().
void bind_saved_lists(ClassBuilder& c) {
    prop(c, "cloud__default_config_index", cs::default_config_index, cs::set_default_config_index);
    prop(c, "cloud_config_list", cs::cloud_config_list, cs::set_cloud_config_list);
    prop(c, "k8s__default_region_key", cs::default_region_key, cs::set_default_region_key);
    getter_method(c, "get_k8s_config_list", cs::get_k8s_config_list);
    c.method(Fn("_get_unique_k8s_config_list").arg("self").arg("k8s_config_list"),
             [](Args& a) { return cs::unique_k8s_config_list(a[0], a[1]); });
    one_arg_method(c, "save_k8s_config_list", "k8s_config_list", cs::save_k8s_config_list);
    prop(c, "saved_conn_confs", cs::saved_conn_confs, cs::set_saved_conn_confs);
    prop(c, "cloud_default_config", cs::cloud_default_config);
    one_arg_method(c, "add_cloud_config", "cloud_profile_dict", cs::add_cloud_config);
    one_arg_method(c, "add_cloud_config_as_default", "cloud_profile_dict", cs::add_cloud_config_as_default);
    prop(c, "cloud__latest_node_number", cs::latest_node_number, cs::set_latest_node_number);
    action_method(c, "increment_cloud_latest_node_number", cs::increment_latest_node_number);
}

// These Python names are also used from C++: the proxy functions read self.network__proxy_host or
// call self._get_proxy_setup by name. Renaming one here alone still compiles and fails only when
// the attribute is looked up.
void bind_network(ClassBuilder& c) {
    prop(c, "proxy_enabled", cs::proxy_enabled);
    prop(c, "network__proxy_host", cs::proxy_host, cs::set_proxy_host);
    prop(c, "network__proxy_port", cs::proxy_port, cs::set_proxy_port);
    prop(c, "network__proxy_user", cs::proxy_user, cs::set_proxy_user);
    prop(c, "network__proxy_pwd", cs::proxy_pwd, cs::set_proxy_pwd);
    prop(c, "network__proxy_custom_ssh", cs::proxy_custom_ssh, cs::set_proxy_custom_ssh);
    prop(c, "network__bypass_ssl_verification", cs::bypass_ssl_verification, cs::set_bypass_ssl_verification);
    prop(c, "network__trust_local_certificates", cs::trust_local_certificates, cs::set_trust_local_certificates);
    getter_method(c, "get_requests_proxy_settings", cs::requests_proxy_settings);
    prop(c, "network__aws_custom_vpc", cs::aws_custom_vpc, cs::set_aws_custom_vpc);
    prop(c, "network__aws_custom_subnet", cs::aws_custom_subnet, cs::set_aws_custom_subnet);
    prop(c, "network__aws_ingress_cidrs", cs::aws_ingress_cidrs);
    // By default a call without a configured proxy leaves the environment as it is. Only a true
    // force_overwrite removes proxy variables that are already there.
    c.method(Fn("apply_proxy_settings").arg("self").arg("force_overwrite", py::bool_(false)), [](Args& a) {
        cs::apply_proxy_settings(a[0], a[1]);
        return py::none();
    });
    // This one raises when a host is set without a port. The two methods after it catch that, log
    // it and answer with None values.
    getter_method(c, "_get_proxy_setup", cs::proxy_setup);
    getter_method(c, "get_proxy_conf_tuple", cs::proxy_conf_tuple);
    getter_method(c, "get_proxy_conf_for_ssh", cs::proxy_conf_for_ssh);
}

void bind_core_conf(py::module_& m, py::object conf_base) {
    ClassBuilder c(m, "CoreConf", py::make_tuple(conf_base));
    action_method(c, "__init__", cs::core_conf_init);
    // These two implement ConfBase's abstract methods. Without either of them, creating the global
    // object at the end of the module setup would raise TypeError.
    getter_method(c, "get_default_config_dir", cs::default_config_dir);
    getter_method(c, "get_conf_file_name", cs::conf_file_name);
    prop(c, "log_path", cs::log_path);
    prop(c, "cloud__upload_chunk_mb", cs::upload_chunk_mb);
    prop(c, "cloud__download_chunk_mb", cs::download_chunk_mb);
    prop(c, "cloud__default_cpu_node_disk_size", cs::default_cpu_node_disk_size);
    prop(c, "cloud__default_gpu_node_disk_size", cs::default_gpu_node_disk_size);
    bind_saved_lists(c);
    // The property name differs from the stored key, which is refresh_interval. Its fallback of
    // 1440 minutes is one day.
    prop(c, "org_config__refresh_interval_in_minutes", cs::refresh_interval, cs::set_refresh_interval);
    prop(c, "org_config__hash_value", cs::hash_value, cs::set_hash_value);
    prop(c, "org_config__last_check_date", cs::last_check_date, cs::set_last_check_date);
    prop(c, "cloud__always_wait_until_cloud_vendor_ready", cs::always_wait_until_vendor_ready);
    prop(c, "cloud__never_wait_until_cloud_vendor_ready", cs::never_wait_until_vendor_ready);
    bind_network(c);
    // This and the profiler setting read self.config directly instead of going through _get. An
    // absent or unreadable value raises there and is turned into False or 0.
    prop(c, "development_settings__use_development_ami", cs::use_development_ami, cs::set_use_development_ami);
    prop(c, "development_settings__profiler_node_second", cs::profiler_node_second);
    prop(c, "current_username", cs::current_username);
    prop(c, "container__engine", cs::container_engine, cs::set_container_engine);
    // A second name for container__engine: reads and writes pass through that property, so the two
    // cannot hold different values.
    prop(c, "cnt_eng", cs::cnt_eng, cs::set_cnt_eng);
    prop(c, "cloud__local_container_enabled", cs::local_container_enabled, cs::set_local_container_enabled);
    prop(c, "cloud__preview_saas", cs::preview_saas);
    prop(c, "cloud__google_maps_api_key", cs::google_maps_api_key, cs::set_google_maps_api_key);
    // From here on the limits have no setter, and each hands _get a check for > 0. A stored 0
    // fails that check, so it cannot stand for "no limit".
    prop(c, "files__max_unpacked_entry_mb", cs::max_unpacked_entry_mb);
    prop(c, "files__max_csv_line_mb", cs::max_csv_line_mb);
    prop(c, "formulas__max_text_chars", cs::max_formula_text_chars);
    prop(c, "formulas__max_nesting", cs::max_formula_nesting);
    prop(c, "formulas__max_chain", cs::max_formula_chain);
    prop(c, "formulas__max_cache_mb", cs::max_formula_cache_mb);
    prop(c, "network__max_message_mb", cs::max_message_mb);
    prop(c, "network__max_expanded_mb", cs::max_expanded_mb);
    prop(c, "network__max_stream_line_mb", cs::max_stream_line_mb);
    c.build();
}

}  // namespace

// The order matters: first the names that the classes and their methods look up in this module,
// then ConfBase, then CoreConf, and last the global object.
PYBIND11_MODULE(core_settings, m) {
    py::module_ log_setup = py::module_::import("halvoracore.log_setup");
    m.attr("get_logger") = log_setup.attr("get_logger");
    m.attr("Log") = log_setup.attr("Log");
    m.attr("K8sConfig") = py::module_::import("halvoracore.console_records").attr("K8sConfig");
    m.attr("CoreDef") = py::module_::import("halvoracore.core_types").attr("CoreDef");
    m.attr("OSHelper") = py::module_::import("halvoracore.util").attr("OSHelper");
    m.attr("CORE_SETTINGS") = py::str("core.conf");
    // The secrets files this process has said it keeps secrets in.
    m.attr("_secrets_files_noted") = py::set();
    // How long a change of the secrets file waits for another one's lock.
    m.attr("_secrets_lock_timeout") = py::float_(30.0);
    bind_core_conf(m, bind_conf_base(m));
    // The constructor runs during the import, so whatever it looks up in this module has to be set
    // above, and an exception from it makes the import fail.
    m.attr("core_settings_glbl") = m.attr("CoreConf")();
}
