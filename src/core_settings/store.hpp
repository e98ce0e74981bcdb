// The settings store beneath CoreConf: two parsed INI documents (the packaged
// defaults and the user's "core.conf"), typed reads with repair, numbered
// list sections, and the whole-file save under the instance's write lock.
#pragma once
#include "core_settings/pyhelp.hpp"

namespace hlv::core_settings {

// Construction: parses both files, creates nothing on disk.
void conf_base_init(py::handle self);

// Typed reads.
py::object convert_key_value(py::handle key_value, py::handle key_type);
py::object typed_get(py::handle self, py::handle section, py::handle key, py::handle key_type,
                     const py::tuple& validation_tuples);
py::object get_list(py::handle section_dict, py::handle key_format);

// Paths and the per-user folder.
py::object default_config_file_path(py::handle self);
py::object config_dir(py::handle self);
py::object config_file_path(py::handle self);
void create_core_settings(py::handle self);
void create_config_dir(py::handle self);
[[noreturn]] void retired_folder();

// The whole-file save.
void save(py::handle self);
// The new content goes to a temporary owner-only file beside the target,
// which then replaces the target in one step: a save cut short leaves the old
// file whole, and a link at the target is replaced, not followed.  The
// temporaries that killed saves left are removed by the next save.
void replace_file(py::handle path, py::handle text);

// Numbered sections and single values.
py::object get_section_list(py::handle self, py::handle section_prefix, py::handle type_dict);
void save_section_list(py::handle self, py::handle section_prefix, py::handle value);
void save_value(py::handle self, py::handle section, py::handle key, py::handle value);
// One section's keys and values with its credentials put back.
py::dict section_entry(py::handle self, py::handle section);

// The in-memory document.  Every change made here and every snapshot taken
// for a save hold the instance's document lock, so a save never walks a
// section that another thread is changing.
void doc_set(py::handle self, py::handle section, py::handle key, py::handle value);
// As `doc_set`, but the section must exist already (KeyError otherwise).
void doc_assign(py::handle self, py::handle section, py::handle key, py::handle value);
// Replaces every section whose name begins with `prefix` by `sections`,
// a list of (name, [(key, text), ...]) already checked to be storable.
void doc_replace_prefixed(py::handle self, const std::string& prefix, const py::list& sections);
py::str doc_snapshot(py::handle self);

// The keys of the file whose values are credentials; messages never show them.
bool is_secret_key(py::handle section, py::handle key);

// The calls of one setting through the object's own members, so that
// subclasses and tests see every read and save.
inline py::object read(py::handle self, const char* section, const char* key, py::handle key_type) {
    return self.attr("_get")(section, key, key_type);
}
inline void save_of(py::handle self) { self.attr("_save")(); }
inline void save_value_of(py::handle self, const char* section, const char* key, py::handle value) {
    self.attr("_save_value")(section, key, value);
}
// False when the last save of the file was cut short (its warning logged).
inline bool last_save_ok(py::handle self) { return truthy(py::getattr(self, "last_save_ok", py::bool_(true))); }
inline bool has_option(py::handle self, const char* section, const char* key) {
    return self.attr("config").attr("has_option")(section, key).cast<bool>();
}

}  // namespace hlv::core_settings
