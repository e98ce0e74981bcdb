#include "core_settings/secret_store.hpp"
#include "core_settings/store.hpp"

#include <set>

namespace hlv::core_settings {

namespace {

// The keys of list entries that hold credentials, by the list's prefix: the
// secret key of a cloud account, the console refresh token and password of a
// region login.  They live in the credential store; the file keeps the key empty.
std::vector<std::string> entry_secret_keys(py::handle section) {
    const std::string name = text_of(section);
    auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    if (starts("cloud_config_")) return {"secret_key"};
    if (starts("k8s_config_")) return {"refresh_token", "password"};
    return {};
}

bool is_entry_secret(py::handle section, py::handle key) {
    for (const std::string& secret : entry_secret_keys(section)) {
        if (text_of(key) == secret) return true;
    }
    return false;
}

py::list prefixed_sections(py::handle self, py::handle prefix) {
    py::list names;
    for (py::handle name : self.attr("config").attr("sections")()) {
        if (name.attr("startswith")(prefix).cast<bool>()) names.append(name);
    }
    return names;
}

void convert_typed_keys(py::handle self, py::handle section, py::dict& entry, py::handle type_dict) {
    for (py::handle pair : type_dict.attr("items")()) {
        py::object key = pair[py::int_(0)], key_type = pair[py::int_(1)];
        if (!entry.contains(key)) continue;
        py::object text = entry[key];
        try {
            entry[key] = self.attr("_convert_key_value")(text, key_type);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            const std::string shown = is_entry_secret(section, key) ? std::string() : text_of(text);
            log_with_trace(logger_of(self), "warning",
                           "Unable to convert " + shown + " to type :" +
                               text_of(py::getattr(key_type, "__name__", py::str(key_type))),
                           e);
        }
    }
}

struct NewList {
    py::list sections;                                        // (name, [(key, text), ...])
    std::vector<std::pair<std::string, py::object>> secrets;  // (store entry, value)
};

// Builds the new sections and refuses an entry the file cannot hold before
// anything changes: a scratch document takes every value first.
NewList checked_list(py::handle self, py::handle prefix, py::handle value) {
    NewList out;
    py::object scratch = py::module_::import("configparser").attr("ConfigParser")();
    py::object fold = self.attr("config").attr("optionxform");
    std::size_t index = 0;
    for (py::handle entry : value) {
        py::str name(text_of(prefix) + std::to_string(index++));
        scratch.attr("add_section")(name);
        py::list items;
        py::set seen;
        // Through `items()`: an entry that is not a mapping is refused here,
        // before the old sections go, instead of turning into an empty section.
        for (py::handle item : entry.attr("items")()) {
            py::object key = fold(item[py::int_(0)]);
            py::object raw = item[py::int_(1)];
            if (seen.contains(key)) {
                raise_object(py::module_::import("configparser").attr("DuplicateOptionError")(name, key));
            }
            seen.add(key);
            py::object text = raw.is_none() ? raw : py::object(py::str(raw));
            if (is_entry_secret(name, key)) {
                out.secrets.emplace_back(secret_entry(name, key), text.is_none() ? py::str("") : text);
                text = py::str("");
            }
            scratch.attr("set")(name, key, text);
            items.append(py::make_tuple(key, text));
        }
        out.sections.append(py::make_tuple(name, items));
    }
    return out;
}

}  // namespace

py::dict section_entry(py::handle self, py::handle section) {
    py::dict entry;
    for (py::handle item : self.attr("config").attr("items")(section)) entry[item[py::int_(0)]] = item[py::int_(1)];
    for (const std::string& key : entry_secret_keys(section)) {
        if (!entry.contains(key)) continue;
        py::object secret = secret_get(self, secret_entry(section, py::str(key)));
        if (!secret.is_none()) entry[py::str(key)] = secret;
    }
    return entry;
}

py::object get_section_list(py::handle self, py::handle section_prefix, py::handle type_dict) {
    py::list entries;
    for (py::handle name : prefixed_sections(self, section_prefix)) {
        py::dict entry = section_entry(self, name);
        if (!type_dict.is_none()) convert_typed_keys(self, name, entry, type_dict);
        entries.append(entry);
    }
    return std::move(entries);
}

void save_section_list(py::handle self, py::handle section_prefix, py::handle value) {
    if (!py::isinstance<py::list>(value) && hlv::assertions_enabled()) raise_bare(PyExc_AssertionError);
    NewList fresh = checked_list(self, section_prefix, value);
    py::list old_names = prefixed_sections(self, section_prefix);
    doc_replace_prefixed(self, text_of(section_prefix), fresh.sections);

    std::set<std::string> kept;
    for (auto& [entry, secret] : fresh.secrets) {
        if (py::len(secret) == 0) continue;
        secret_set(self, entry, secret);
        kept.insert(entry);
    }
    for (py::handle name : old_names) {
        for (const std::string& key : entry_secret_keys(name)) {
            const std::string entry = secret_entry(name, py::str(key));
            if (!kept.count(entry)) secret_delete(self, entry);
        }
    }
    save_of(self);
}

void save_value(py::handle self, py::handle section, py::handle key, py::handle value) {
    doc_set(self, section, key, py::str(value));
    save_of(self);
}

}  // namespace hlv::core_settings
