#include "common/callable.hpp"
#include "core_settings/settings.hpp"

namespace hlv::core_settings {

namespace {

// A pair (predicate, message) for `_get`: `value <op> bound`.
py::tuple bound_check(const char* op, int bound, const char* message) {
    py::object predicate = hlv::make_function(
        hlv::Fn("within_bound").arg("value").module("halvoracore.core_settings"), [op, bound](hlv::Args& a) {
            return py::module_::import("operator").attr(op)(a[0], bound);
        });
    return py::make_tuple(predicate, py::str(message));
}

// A whole-number setting that must be above 0.
py::object positive_count(py::handle self, const char* section, const char* key) {
    return int_type()(self.attr("_get")(section, key, int_type(), bound_check("gt", 0, "Must be > 0")));
}

py::object bounded_size(py::handle self, const char* key, py::tuple lower, py::tuple upper) {
    return int_type()(self.attr("_get")("cloud", key, int_type(), lower, upper));
}

py::object chunk_mb(py::handle self, const char* key) {
    return bounded_size(self, key, bound_check("gt", 0, "Must be > 0"), bound_check("le", 1000, "Must be <= 1000"));
}

// The disk sizes never come out below their lower limit, even when a
// packaged default that fails it is used in place of a value above the top.
py::object disk_size(py::handle self, const char* key, int lower, const char* lower_message) {
    py::object size = bounded_size(self, key, bound_check("ge", lower, lower_message),
                                   bound_check("le", 100000, "Must be <= 100000"));
    return size < py::int_(lower) ? py::object(py::int_(lower)) : size;
}

py::object size_limit_mb(py::handle self, const char* section, const char* key) {
    return int_type()(self.attr("_get")(section, key, int_type(), bound_check("gt", 0, "Must be > 0")));
}

// The direct reads of [development_settings]: the document as loaded, no default.
py::object development_text(py::handle self, const char* key) {
    return self.attr("config").attr("get")("development_settings", key);
}

}  // namespace

py::object upload_chunk_mb(py::handle self) { return chunk_mb(self, "upload_chunk_mb"); }
py::object download_chunk_mb(py::handle self) { return chunk_mb(self, "download_chunk_mb"); }
py::object default_cpu_node_disk_size(py::handle self) {
    return disk_size(self, "default_cpu_node_disk_size", 20, "Must be >= 20");
}
py::object default_gpu_node_disk_size(py::handle self) {
    return disk_size(self, "default_gpu_node_disk_size", 60, "Must be >= 60");
}

py::object refresh_interval(py::handle self) {
    return guarded_read(self, "org_config", "refresh_interval", int_type(), py::int_(1440));
}
void set_refresh_interval(py::handle self, py::handle value) {
    compare_then_save(self, "org_config__refresh_interval_in_minutes", "org_config", "refresh_interval", value);
}

py::object hash_value(py::handle self) { return guarded_read(self, "org_config", "hash_value", str_type(), py::none()); }
void set_hash_value(py::handle self, py::handle value) {
    compare_then_write(self, "org_config__hash_value", "org_config", "hash_value", value);
}

py::object last_check_date(py::handle self) {
    return guarded_read(self, "org_config", "last_check_date", float_type(), py::none());
}
void set_last_check_date(py::handle self, py::handle value) {
    save_value_of(self, "org_config", "last_check_date", value);
}

py::object always_wait_until_vendor_ready(py::handle self) {
    return guarded_read(self, "cloud", "always_wait_until_cloud_vendor_ready", bool_type(), py::bool_(false));
}
py::object never_wait_until_vendor_ready(py::handle self) {
    return guarded_read(self, "cloud", "never_wait_until_cloud_vendor_ready", bool_type(), py::bool_(false));
}

py::object use_development_ami(py::handle self) {
    return or_fallback(
        [&] { return self.attr("_convert_key_value")(development_text(self, "use_development_ami"), bool_type()); },
        py::bool_(false));
}
void set_use_development_ami(py::handle self, py::handle value) {
    py::str text(truthy(value) ? "True" : "False");
    if (unchanged(self, "development_settings__use_development_ami", value)) return;
    doc_set(self, py::str("development_settings"), py::str("use_development_ami"), text);
    save_of(self);
}

py::object profiler_node_second(py::handle self) {
    return or_fallback([&] { return int_type()(development_text(self, "profiler_node_second")); }, py::int_(0));
}

py::object container_engine(py::handle self) {
    return guarded_read(self, "container", "engine", str_type(), py::str("docker"));
}
void set_container_engine(py::handle self, py::handle value) {
    compare_then_save(self, "container__engine", "container", "engine", value);
}

py::object cnt_eng(py::handle self) { return self.attr("container__engine"); }
void set_cnt_eng(py::handle self, py::handle value) {
    if (!unchanged(self, "cnt_eng", value)) self.attr("container__engine") = value;
}

py::object local_container_enabled(py::handle self) {
    return guarded_read(self, "cloud", "local_container_enabled", bool_type(), py::bool_(false));
}
void set_local_container_enabled(py::handle self, py::handle value) {
    compare_then_save(self, "cloud__local_container_enabled", "cloud", "local_container_enabled", value);
}

py::object preview_saas(py::handle self) {
    return guarded_read(self, "cloud", "preview_saas", bool_type(), py::bool_(false));
}

py::object google_maps_api_key(py::handle self) {
    py::object key = secret_setting(self, "cloud", "google_maps_api_key", py::str(""));
    return py::bool_(key) ? key : py::str("");
}

void set_google_maps_api_key(py::handle self, py::handle value) {
    py::object key = value.is_none() ? py::str("") : py::reinterpret_borrow<py::object>(value);
    set_secret_setting(self, "cloud__google_maps_api_key", "cloud", "google_maps_api_key", key);
}

// How far one archive entry may unpack; a few kilobytes of hostile archive
// could otherwise claim gigabytes of memory.
py::object max_unpacked_entry_mb(py::handle self) { return size_limit_mb(self, "files", "max_unpacked_entry_mb"); }

// What one worker message may hold, as it arrives and once its LZ4 frame is
// expanded; far above any real part or frame.
py::object max_message_mb(py::handle self) { return size_limit_mb(self, "network", "max_message_mb"); }
py::object max_expanded_mb(py::handle self) { return size_limit_mb(self, "network", "max_expanded_mb"); }

// How long one line of a streamed answer (a language model's, say) may grow;
// a service that never ends its line would otherwise fill the memory.
py::object max_stream_line_mb(py::handle self) { return size_limit_mb(self, "network", "max_stream_line_mb"); }

// How long one line of a CSV file may be where a preview or a sample reads
// it; a single line of hundreds of megabytes would be read and parsed whole.
py::object max_csv_line_mb(py::handle self) { return positive_count(self, "files", "max_csv_line_mb"); }

// How long a formula or filter text may be; a text of many megabytes would
// hold the parser and the translation for a long time.
py::object max_formula_text_chars(py::handle self) { return positive_count(self, "formulas", "max_text_chars"); }

// How deep a formula or filter text may nest brackets, calls and unary
// operators; the interpreter's tokenizer and compiler recurse once a level
// and give up far below what a text of the length limit can hold.
py::object max_formula_nesting(py::handle self) { return positive_count(self, "formulas", "max_nesting"); }

// How deep binary operators may stand one inside another (a chain of `+`
// nests one level an operator); the interpreter's parser builds its tree
// with one recursion a level and gives up at about three thousand.
py::object max_formula_chain(py::handle self) { return positive_count(self, "formulas", "max_chain"); }

// How much memory the translated formulas kept for reuse may take.
py::object max_formula_cache_mb(py::handle self) { return positive_count(self, "formulas", "max_cache_mb"); }

}  // namespace hlv::core_settings
