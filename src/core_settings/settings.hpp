// The members of CoreConf: where its files lie, and every setting of
// "core.conf" as a `<section>__<key>` property over the settings store.
#pragma once
#include "core_settings/store.hpp"

namespace hlv::core_settings {

// The object itself and its files.
void core_conf_init(py::handle self);
py::object default_config_dir(py::handle self);
py::object conf_file_name(py::handle self);
py::object log_path(py::handle self);
py::object current_username(py::handle self);

// Saved cloud accounts, regions, connections and the node number.
py::object default_config_index(py::handle self);
void set_default_config_index(py::handle self, py::handle value);
py::object cloud_config_list(py::handle self);
void set_cloud_config_list(py::handle self, py::handle value);
py::object default_region_key(py::handle self);
void set_default_region_key(py::handle self, py::handle value);
py::object get_k8s_config_list(py::handle self);
py::object unique_k8s_config_list(py::handle self, py::handle k8s_config_list);
void save_k8s_config_list(py::handle self, py::handle k8s_config_list);
py::object saved_conn_confs(py::handle self);
void set_saved_conn_confs(py::handle self, py::handle value);
py::object cloud_default_config(py::handle self);
void add_cloud_config(py::handle self, py::handle cloud_profile_dict);
void add_cloud_config_as_default(py::handle self, py::handle cloud_profile_dict);
py::object latest_node_number(py::handle self);
void set_latest_node_number(py::handle self, py::handle value);
void increment_latest_node_number(py::handle self);

// Network, proxy and TLS.
py::object proxy_enabled(py::handle self);
py::object proxy_host(py::handle self);
void set_proxy_host(py::handle self, py::handle value);
py::object proxy_port(py::handle self);
void set_proxy_port(py::handle self, py::handle value);
py::object proxy_user(py::handle self);
void set_proxy_user(py::handle self, py::handle value);
py::object proxy_pwd(py::handle self);
void set_proxy_pwd(py::handle self, py::handle value);
py::object proxy_custom_ssh(py::handle self);
void set_proxy_custom_ssh(py::handle self, py::handle value);
py::object bypass_ssl_verification(py::handle self);
void set_bypass_ssl_verification(py::handle self, py::handle value);
py::object trust_local_certificates(py::handle self);
void set_trust_local_certificates(py::handle self, py::handle value);
py::object requests_proxy_settings(py::handle self);
py::object aws_custom_vpc(py::handle self);
void set_aws_custom_vpc(py::handle self, py::handle value);
py::object aws_custom_subnet(py::handle self);
void set_aws_custom_subnet(py::handle self, py::handle value);
py::object aws_ingress_cidrs(py::handle self);
void apply_proxy_settings(py::handle self, py::handle force_overwrite);
py::object proxy_setup(py::handle self);
py::object proxy_conf_tuple(py::handle self);
py::object proxy_conf_for_ssh(py::handle self);

// Cloud, organisation, development and container settings.
py::object upload_chunk_mb(py::handle self);
py::object download_chunk_mb(py::handle self);
py::object default_cpu_node_disk_size(py::handle self);
py::object default_gpu_node_disk_size(py::handle self);
py::object refresh_interval(py::handle self);
void set_refresh_interval(py::handle self, py::handle value);
py::object hash_value(py::handle self);
void set_hash_value(py::handle self, py::handle value);
py::object last_check_date(py::handle self);
void set_last_check_date(py::handle self, py::handle value);
py::object always_wait_until_vendor_ready(py::handle self);
py::object never_wait_until_vendor_ready(py::handle self);
py::object use_development_ami(py::handle self);
void set_use_development_ami(py::handle self, py::handle value);
py::object profiler_node_second(py::handle self);
py::object container_engine(py::handle self);
void set_container_engine(py::handle self, py::handle value);
py::object cnt_eng(py::handle self);
void set_cnt_eng(py::handle self, py::handle value);
py::object local_container_enabled(py::handle self);
void set_local_container_enabled(py::handle self, py::handle value);
py::object preview_saas(py::handle self);
py::object google_maps_api_key(py::handle self);
void set_google_maps_api_key(py::handle self, py::handle value);

// Local files.
py::object max_unpacked_entry_mb(py::handle self);
py::object max_csv_line_mb(py::handle self);

// Formulas and filters.
py::object max_formula_text_chars(py::handle self);
py::object max_formula_nesting(py::handle self);
py::object max_formula_chain(py::handle self);
py::object max_formula_cache_mb(py::handle self);

// Worker messages.
py::object max_message_mb(py::handle self);
py::object max_expanded_mb(py::handle self);
py::object max_stream_line_mb(py::handle self);

// Shared shapes of the getters and setters.

// A credential setting: the credential store's entry, else the file's key
// (a file written before the store was used), else `fallback`.
py::object secret_setting(py::handle self, const char* section, const char* key, py::object fallback);
// Compare, then put the value into the credential store and empty the file's key.
void set_secret_setting(py::handle self, const char* property, const char* section, const char* key,
                        py::handle value);

// A typed read whose failure of any kind gives `fallback`.
inline py::object guarded_read(py::handle self, const char* section, const char* key, py::handle key_type,
                               py::object fallback) {
    return or_fallback([&] { return key_type(read(self, section, key, key_type)); }, std::move(fallback));
}

// True when the property already reads as `value`; setters then change nothing.
inline bool unchanged(py::handle self, const char* property, py::handle value) {
    py::object current = self.attr(property);
    return current.equal(value);
}

// Compare, then store through `_save_value`.
inline void compare_then_save(py::handle self, const char* property, const char* section, const char* key,
                              py::handle value) {
    if (!unchanged(self, property, value)) save_value_of(self, section, key, value);
}

// Compare, then write the key in place and save.
inline void compare_then_write(py::handle self, const char* property, const char* section, const char* key,
                               py::handle value) {
    if (unchanged(self, property, value)) return;
    doc_set(self, py::str(section), py::str(key), value);
    save_of(self);
}

}  // namespace hlv::core_settings
