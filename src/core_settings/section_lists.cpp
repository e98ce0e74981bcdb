#include "core_settings/secret_store.hpp"
#include "core_settings/store.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace hlv::core_settings {

namespace {

using namespace pybind11::literals;

// A numbered list whose entries hold credentials: the secret key of a cloud
// account, the console refresh token and password of a region login.  They
// live in the credential store; the file keeps the key empty.
struct ListKind {
    const char* prefix;
    std::vector<std::string> secret_keys;
};

const std::vector<ListKind>& list_kinds() {
    static const std::vector<ListKind> kinds = {{"cloud_config_", {"secret_key"}},
                                                {"k8s_config_", {"refresh_token", "password"}}};
    return kinds;
}

// The kind of the list of exactly this prefix, if its entries hold credentials.
const ListKind* list_kind(py::handle prefix) {
    const std::string text = text_of(prefix);
    for (const ListKind& kind : list_kinds()) {
        if (text == kind.prefix) return &kind;
    }
    return nullptr;
}

// The kind of the list a section belongs to.
const ListKind* kind_of(py::handle section) {
    const std::string name = text_of(section);
    for (const ListKind& kind : list_kinds()) {
        if (name.rfind(kind.prefix, 0) == 0) return &kind;
    }
    return nullptr;
}

bool holds_secret(const ListKind& kind, py::handle key) {
    const std::string name = text_of(key);
    for (const std::string& secret : kind.secret_keys) {
        if (name == secret) return true;
    }
    return false;
}

bool is_entry_secret(py::handle section, py::handle key) {
    const ListKind* kind = kind_of(section);
    return kind && holds_secret(*kind, key);
}

// The keys and values as the file gives them back once written and read
// again (its text form trims values and the lines of long ones), so that an
// entry has the same owner before and after the settings are loaded anew.
py::list as_read_back(const py::list& items) {
    py::module_ configparser = py::module_::import("configparser");
    py::object written = configparser.attr("ConfigParser")("interpolation"_a = py::none());
    written.attr("add_section")("entry");
    for (py::handle item : items) written.attr("set")("entry", item[py::int_(0)], item[py::int_(1)]);
    py::object text = py::module_::import("io").attr("StringIO")();
    written.attr("write")(text);
    py::object read = configparser.attr("ConfigParser")("interpolation"_a = py::none());
    read.attr("read_string")(text.attr("getvalue")());
    py::list pairs;
    for (py::handle item : read.attr("items")("entry")) pairs.append(py::list(py::reinterpret_borrow<py::object>(item)));
    return pairs;
}

// Who owns an entry's secrets: a digest of the entry's other keys and
// values, which a reorder of the list does not change (the section's number
// does).  Entries alike in all of those are told apart by their turn: the
// second is "<digest>-2".  A store entry is "<prefix>#<owner>/<key>", so no
// entry of another owner is ever read for this one.
std::vector<std::string> owners_of(const ListKind& kind, const std::vector<py::list>& items_of_entries) {
    py::object sha256 = py::module_::import("hashlib").attr("sha256");
    std::map<std::string, int> seen;
    std::vector<std::string> owners;
    for (const py::list& items : items_of_entries) {
        py::list plain;
        for (py::handle item : items) {
            if (!holds_secret(kind, item[py::int_(0)])) plain.append(item);
        }
        plain = as_read_back(plain);
        plain.attr("sort")();
        py::object text = hlv::json_dumps(plain);
        std::string owner = sha256(text.attr("encode")("ascii")).attr("hexdigest")().cast<std::string>().substr(0, 32);
        const int turn = ++seen[owner];
        owners.push_back(turn == 1 ? owner : owner + "-" + std::to_string(turn));
    }
    return owners;
}

std::string owned_entry(const ListKind& kind, const std::string& owner, const std::string& key) {
    return std::string(kind.prefix) + "#" + owner + "/" + key;
}

py::list prefixed_sections(py::handle self, py::handle prefix) {
    py::list names;
    for (py::handle name : self.attr("config").attr("sections")()) {
        if (name.attr("startswith")(prefix).cast<bool>()) names.append(name);
    }
    return names;
}

// The owner of each section of `kind`'s list, by section name.
std::map<std::string, std::string> section_owners(py::handle self, const ListKind& kind) {
    py::list names = prefixed_sections(self, py::str(kind.prefix));
    std::vector<py::list> items;
    for (py::handle name : names) items.push_back(py::list(self.attr("config").attr("items")(name, "raw"_a = true)));
    std::vector<std::string> owners = owners_of(kind, items);
    std::map<std::string, std::string> by_name;
    for (std::size_t i = 0; i < owners.size(); ++i) by_name[text_of(names[i])] = owners[i];
    return by_name;
}

// The store entries of the sections the settings hold now, by owner; and
// the entries by position (`section/key`) that files saved before kept, for
// each of those sections and each position of the old or the new list, so
// that once the new file is written no read falls back on one.
struct HeldEntries {
    std::vector<std::string> owned;
    std::set<std::string> positional;
};

HeldEntries held_entries(py::handle self, const ListKind& kind, std::size_t new_count) {
    HeldEntries held;
    std::map<std::string, std::string> owners = section_owners(self, kind);
    for (const auto& [name, owner] : owners) {
        for (const std::string& key : kind.secret_keys) {
            held.owned.push_back(owned_entry(kind, owner, key));
            held.positional.insert(secret_entry(py::str(name), py::str(key)));
        }
    }
    for (std::size_t i = 0; i < std::max(owners.size(), new_count); ++i) {
        for (const std::string& key : kind.secret_keys) {
            held.positional.insert(kind.prefix + std::to_string(i) + "/" + key);
        }
    }
    return held;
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

// The credentials of the new sections, taken out of them (the file keeps
// their keys empty) and named by their owners.
void take_secrets(const ListKind& kind, NewList& out) {
    std::vector<py::list> items;
    for (py::handle section : out.sections) items.push_back(py::reinterpret_borrow<py::list>(section[py::int_(1)]));
    std::vector<std::string> owners = owners_of(kind, items);
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t k = 0; k < py::len(items[i]); ++k) {
            py::tuple item = items[i][k];
            if (!holds_secret(kind, item[0])) continue;
            out.secrets.emplace_back(owned_entry(kind, owners[i], text_of(item[0])), item[1]);
            items[i][k] = py::make_tuple(item[0], py::str(""));
        }
    }
}

// Builds the new sections and refuses an entry the file cannot hold before
// anything changes: a scratch document takes every value first.
NewList checked_list(py::handle self, py::handle prefix, py::handle value) {
    NewList out;
    const ListKind* kind = list_kind(prefix);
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
            if (text.is_none() && kind && holds_secret(*kind, key)) text = py::str("");
            scratch.attr("set")(name, key, text);
            items.append(py::make_tuple(key, text));
        }
        out.sections.append(py::make_tuple(name, items));
    }
    if (kind) take_secrets(*kind, out);
    return out;
}

}  // namespace

namespace {

// The section's keys and values with its credentials put back: those of its
// owner, else (a file saved before secrets had owners) those of its position.
py::dict entry_of(py::handle self, py::handle section, const std::map<std::string, std::string>& owners) {
    py::dict entry;
    for (py::handle item : self.attr("config").attr("items")(section)) entry[item[py::int_(0)]] = item[py::int_(1)];
    const ListKind* kind = kind_of(section);
    if (!kind) return entry;
    const std::string& owner = owners.at(text_of(section));
    for (const std::string& key : kind->secret_keys) {
        if (!entry.contains(key)) continue;
        py::object secret = secret_get(self, owned_entry(*kind, owner, key));
        if (secret.is_none()) secret = secret_get(self, secret_entry(section, py::str(key)));
        if (!secret.is_none()) entry[py::str(key)] = secret;
    }
    return entry;
}

std::map<std::string, std::string> owners_in(py::handle self, py::handle section) {
    const ListKind* kind = kind_of(section);
    return kind ? section_owners(self, *kind) : std::map<std::string, std::string>();
}

}  // namespace

py::dict section_entry(py::handle self, py::handle section) { return entry_of(self, section, owners_in(self, section)); }

py::object get_section_list(py::handle self, py::handle section_prefix, py::handle type_dict) {
    py::list entries;
    std::map<std::string, std::string> owners;
    for (py::handle name : prefixed_sections(self, section_prefix)) {
        if (!owners.count(text_of(name))) owners = owners_in(self, name);
        py::dict entry = entry_of(self, name, owners);
        if (!type_dict.is_none()) convert_typed_keys(self, name, entry, type_dict);
        entries.append(entry);
    }
    return std::move(entries);
}

// The order keeps every owner with its own secret or none, whenever the
// process stops: the new secrets are stored under their owners first, and
// the positional entries of files saved before go (their positions may now
// be another owner's) before the new "core.conf" is written; the secrets of
// owners that left the list go only once the file no longer names them.
void save_section_list(py::handle self, py::handle section_prefix, py::handle value) {
    if (!py::isinstance<py::list>(value) && hlv::assertions_enabled()) raise_bare(PyExc_AssertionError);
    NewList fresh = checked_list(self, section_prefix, value);
    const ListKind* kind = list_kind(section_prefix);
    HeldEntries held = kind ? held_entries(self, *kind, py::len(fresh.sections)) : HeldEntries();

    std::vector<SecretChange> first;
    std::set<std::string> kept;
    for (auto& [entry, secret] : fresh.secrets) {
        if (py::len(secret) == 0) continue;
        first.push_back({entry, secret});
        kept.insert(entry);
    }
    for (const std::string& entry : held.positional) first.push_back({entry, py::none()});
    secrets_apply(self, first);

    doc_replace_prefixed(self, text_of(section_prefix), fresh.sections);
    save_of(self);
    if (!last_save_ok(self)) return;
    std::vector<SecretChange> gone;
    for (const std::string& entry : held.owned) {
        if (!kept.count(entry)) gone.push_back({entry, py::none()});
    }
    secrets_apply(self, gone);
}

void save_value(py::handle self, py::handle section, py::handle key, py::handle value) {
    doc_set(self, section, key, py::str(value));
    save_of(self);
}

}  // namespace hlv::core_settings
