/*
 * Changes and prints the parsed configuration of a settings object, each operation holding the
 * object's lock from start to end, so a snapshot cannot show a half-made replacement.
 */
#include "core_settings/store.hpp"

namespace hlv::core_settings {

namespace {

py::object document_lock(py::handle self) { return self.attr("_config_lock"); }

}  // namespace

void doc_set(py::handle self, py::handle section, py::handle key, py::handle value) {
    HeldLock lock(document_lock(self));
    py::object config = self.attr("config");
    if (!config.attr("has_section")(section).cast<bool>()) config.attr("add_section")(section);
    config.attr("set")(section, key, value);
}

void doc_assign(py::handle self, py::handle section, py::handle key, py::handle value) {
    HeldLock lock(document_lock(self));
    // Unlike doc_set, this does not create the section: a missing one raises.
    self.attr("config")[section][key] = value;
}

void doc_replace_prefixed(py::handle self, const std::string& prefix, const py::list& sections) {
    HeldLock lock(document_lock(self));
    py::object config = self.attr("config");
    // sections() returns a new list, so removing sections inside the loop does not disturb it.
    for (py::handle name : config.attr("sections")()) {
        if (name.attr("startswith")(prefix).cast<bool>()) config.attr("remove_section")(name);
    }
    for (py::handle entry : sections) {
        py::object name = entry[py::int_(0)];
        // add_section raises for a name that exists, so the names given must differ from each
        // other and from the sections left standing.
        config.attr("add_section")(name);
        for (py::handle item : entry[py::int_(1)]) config.attr("set")(name, item[py::int_(0)], item[py::int_(1)]);
    }
}

py::str doc_snapshot(py::handle self) {
    HeldLock lock(document_lock(self));
    py::object buffer = py::module_::import("io").attr("StringIO")();
    self.attr("config").attr("write")(buffer);
    return buffer.attr("getvalue")();
}

}  // namespace hlv::core_settings
