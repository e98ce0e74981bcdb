/*
 * Reads and writes the lists that the settings keep: cloud accounts, region logins and saved
 * connections, with the defaults that point into them. Accounts and regions go through
 * `_get_section_list` and `_save_section_list` as numbered sections, while the connections are one
 * base64 text under a single key. Functions call each other through the Python attributes of
 * `self`, so a list changes by reading it, editing the result and assigning it back. Credentials
 * of connections are split off before a save and merged in again after a read.
 */
#include "core_settings/secret_store.hpp"
#include "core_settings/settings.hpp"

namespace hlv::core_settings {

namespace {

constexpr const char* kCloudPrefix = "cloud_config_";
constexpr const char* kRegionPrefix = "k8s_config_";

py::object connection_holders() {
    return hlv::import_attr("halvoracore.conn_config_model", "DefinedConnectionConfigurations");
}

}  // namespace

// Gives None, with a logged warning, when the value cannot be read as an integer. Errors outside
// Python's Exception, such as KeyboardInterrupt, pass through.
py::object default_config_index(py::handle self) {
    try {
        return int_type()(read(self, "cloud", "default_config", int_type()));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        log_with_trace(logger_of(self), "warning", "Could not read default config index", e);
        return py::none();
    }
}

void set_default_config_index(py::handle self, py::handle value) {
    // An equal index returns before the checks below, so nothing is saved and no KeyError is
    // raised for it.
    if (default_config_index(self).equal(value)) return;
    py::object config = self.attr("config");
    if (!config.attr("has_section")("cloud").cast<bool>()) hlv::raise(PyExc_KeyError, "cloud");
    if (!has_option(self, "cloud", "default_config")) hlv::raise(PyExc_KeyError, "default_config");
    doc_assign(self, py::str("cloud"), py::str("default_config"), py::str(value));
    self.attr("validation_error") = py::str("");
    // The result is dropped; what counts is the getter's warning when the new text is no integer.
    default_config_index(self);
    save_of(self);
}

py::object cloud_config_list(py::handle self) { return self.attr("_get_section_list")(kCloudPrefix); }

void set_cloud_config_list(py::handle self, py::handle value) { self.attr("_save_section_list")(kCloudPrefix, value); }

// Index 2 selects the section "cloud_config_2". An unreadable or negative index, or one without a
// section, gives None; otherwise section_entry returns the account with its credentials put back.
py::object cloud_default_config(py::handle self) {
    py::object index = self.attr("cloud__default_config_index");
    if (index.is_none()) return py::none();
    py::str section(std::string(kCloudPrefix) + text_of(index));
    if (!self.attr("config").attr("has_section")(section).cast<bool>() || index < py::int_(0)) return py::none();
    return section_entry(self, section);
}

void add_cloud_config(py::handle self, py::handle cloud_profile_dict) {
    // The getter builds a new list, so the append reaches the settings only through the
    // assignment, which saves the whole list again.
    py::object accounts = self.attr("cloud_config_list");
    accounts.attr("append")(cloud_profile_dict);
    self.attr("cloud_config_list") = accounts;
}

void add_cloud_config_as_default(py::handle self, py::handle cloud_profile_dict) {
    self.attr("add_cloud_config")(cloud_profile_dict);
    // Counted after the append: with three accounts before, the list now has four and the new one
    // is at index 3.
    self.attr("cloud__default_config_index") = py::int_(py::len(self.attr("cloud_config_list")) - 1);
}

py::object default_region_key(py::handle self) {
    return guarded_read(self, "k8s", "default_region_key", str_type(), py::str(""));
}

void set_default_region_key(py::handle self, py::handle value) {
    compare_then_save(self, "k8s__default_region_key", "k8s", "default_region_key", value);
}

py::object get_k8s_config_list(py::handle self) {
    py::object from_dict = module_global("K8sConfig").attr("from_dict");
    py::list regions;
    for (py::handle entry : self.attr("_get_section_list")(kRegionPrefix)) regions.append(from_dict(entry));
    return std::move(regions);
}

// One record a (host_dns, email) pair: the last one given, at the first one's place.
py::object unique_k8s_config_list(py::handle, py::handle k8s_config_list) {
    // A Python dict keeps a key's first position when its value is replaced, so A, B, A2 with A
    // and A2 of one identity gives A2, B.
    py::dict by_identity;
    for (py::handle region : k8s_config_list) by_identity[py::make_tuple(region.attr("host_dns"), region.attr("email"))] = region;
    return py::list(by_identity.attr("values")());
}

void save_k8s_config_list(py::handle self, py::handle k8s_config_list) {
    py::list unique = self.attr("_get_unique_k8s_config_list")(k8s_config_list);
    py::list entries;
    for (py::handle region : unique) entries.append(region.attr("to_dict")());
    self.attr("_save_section_list")(kRegionPrefix, entries);
    // The default moves to the last record of the deduplicated list; an empty list leaves the old
    // default key in place.
    if (!unique.empty()) self.attr("k8s__default_region_key") = unique[py::len(unique) - 1].attr("key");
    if (py::len(unique) < py::len(k8s_config_list)) {
        logger_of(self).attr("info")("While saving region info, some regions appeared multiple times. Saved the last one.");
    }
}

// A saved connection's credentials (the fields its configuration's
// copy_secure() clears) live in the credential store under its uuid, never in
// the file; records written before that keep them inline and still read.
namespace {

// All credentials of one record share one entry: uuid "ab12" gives "connections/ab12", holding a
// JSON object of field names and values.
std::string connection_entry(py::handle record) { return "connections/" + text_of(record.attr("uuid")); }

void restore_secrets(py::handle self, py::handle holder) {
    for (py::handle record : holder.attr("saved_conn_conf_list")) {
        py::object conf = record.attr("conn_conf");
        if (conf.is_none() || record.attr("uuid").is_none()) continue;
        py::object secrets = secret_get(self, connection_entry(record));
        // Without a store entry the configuration keeps whatever the file gave it; with one, the
        // stored fields replace the inline ones.
        if (secrets.is_none()) continue;
        for (auto field : py::dict(hlv::json_loads(secrets))) py::setattr(conf, field.first, field.second);
    }
}

// The records as the file keeps them (copies whose configurations hold no
// credentials), and what the credential store is to keep of them.
struct SplitConnections {
    py::object holder;
    std::vector<SecretChange> stored;
    std::vector<std::string> emptied;  // records that carry no credentials now
};

SplitConnections without_secrets(py::handle holder) {
    py::object copy = py::module_::import("copy").attr("copy");
    SplitConnections split;
    py::list records;
    for (py::handle record : holder.attr("saved_conn_conf_list")) {
        py::object conf = record.attr("conn_conf");
        // Without a uuid there is no name to store credentials under, and without copy_secure() no
        // way to tell which fields they are, so such a record goes into the file unchanged.
        if (conf.is_none() || record.attr("uuid").is_none() || !hlv::has_attr(conf, "copy_secure")) {
            records.append(record);
            continue;
        }
        py::object secure = conf.attr("copy_secure")();
        py::dict secrets;
        for (auto field : py::dict(py::module_::import("builtins").attr("vars")(conf))) {
            // A field counts as a credential when it has a value here but is None or absent in the
            // secure copy.
            if (!field.second.is_none() && py::getattr(secure, field.first, py::none()).is_none()) {
                secrets[field.first] = field.second;
            }
        }
        std::string entry = connection_entry(record);
        if (py::len(secrets) > 0) split.stored.push_back({entry, hlv::json_dumps(secrets)});
        else split.emptied.push_back(entry);
        // The shallow copy takes the cleared configuration, so the caller's own record keeps its
        // credentials.
        py::object kept = copy(record);
        kept.attr("conn_conf") = secure;
        records.append(kept);
    }
    py::dict kw;
    kw["saved_conn_conf_list"] = records;
    split.holder = connection_holders()(**kw);
    return split;
}

// A missing section, key or text gives a holder with an empty list. The result carries no
// credentials from the store; saved_conn_confs adds them.
py::object read_saved_conn_confs(py::handle self) {
    py::object config = self.attr("config");
    if (config.attr("has_section")("connections").cast<bool>() && has_option(self, "connections", "data")) {
        py::object text = read(self, "connections", "data", str_type());
        if (py::bool_(text)) return connection_holders().attr("from_base64_str")(text);
    }
    py::dict kw;
    kw["saved_conn_conf_list"] = py::list();
    return connection_holders()(**kw);
}

}  // namespace

py::object saved_conn_confs(py::handle self) {
    try {
        py::object holder = read_saved_conn_confs(self);
        restore_secrets(self, holder);
        return holder;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // Sets an OSError with the first error as its cause; the next line throws it.
        py::raise_from(e, PyExc_OSError, "Could not read defined connections");
        throw py::error_already_set();
    }
}

// The credentials are stored before the file names their records, and the
// credentials of records that left go only once the file no longer names
// them: a process stopped at any moment leaves no record without its own.
void set_saved_conn_confs(py::handle self, py::handle value) {
    SplitConnections split = without_secrets(value);
    py::set kept;
    for (py::handle record : value.attr("saved_conn_conf_list")) kept.add(record.attr("uuid"));
    // Must be read before doc_set replaces the data, as it tells which records left the list. If
    // the old data cannot be read, the list counts as empty and no entry is removed on its
    // account.
    py::object before = or_fallback([&]() -> py::object { return read_saved_conn_confs(self).attr("saved_conn_conf_list"); },
                                    py::list());
    secrets_apply(self, split.stored);
    doc_set(self, py::str("connections"), py::str("data"), split.holder.attr("to_base64_str")());
    save_of(self);
    // After a failed save the file may still name the old records, so their credentials stay.
    if (!last_save_ok(self)) return;
    std::vector<SecretChange> gone;
    for (const std::string& entry : split.emptied) gone.push_back({entry, py::none()});
    for (py::handle record : before) {
        if (!kept.contains(record.attr("uuid")) && !record.attr("uuid").is_none()) {
            gone.push_back({connection_entry(record), py::none()});
        }
    }
    secrets_apply(self, gone);
}

py::object latest_node_number(py::handle self) {
    try {
        return int_type()(read(self, "cloud", "latest_node_number", int_type()));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    // Reached only when the read failed: the number restarts at 0, and that is saved at once.
    save_value_of(self, "cloud", "latest_node_number", py::int_(0));
    return py::int_(0);
}

void set_latest_node_number(py::handle self, py::handle value) {
    compare_then_save(self, "cloud__latest_node_number", "cloud", "latest_node_number", value);
}

void increment_latest_node_number(py::handle self) {
    py::object number = self.attr("cloud__latest_node_number");
    // Assigning through the property saves the new number. PyNumber_Add returns a new reference,
    // which reinterpret_steal takes over.
    self.attr("cloud__latest_node_number") = py::reinterpret_steal<py::object>(PyNumber_Add(number.ptr(), py::int_(1).ptr()));
}

}  // namespace hlv::core_settings
