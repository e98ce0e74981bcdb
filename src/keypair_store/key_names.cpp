#include "common/pyutil.hpp"
#include "keypair_store/keypair_store.hpp"

namespace hlv::keypair_store {

py::object global(const char* name) { return hlv::import_attr(module_name, name); }

// START_STR (or TEMP_START_STR), region code, user, year, month and, for a
// temporary pair, a fresh UUID, joined by "_".
py::object name_prefix_for(py::handle region, py::handle username, py::handle year, py::handle month,
                           py::handle is_temp) {
    py::object cls = global("KeyPairManager");
    const bool temp = PyObject_IsTrue(is_temp.ptr()) == 1;
    py::list parts;
    parts.append(cls.attr(temp ? "TEMP_START_STR" : "START_STR"));
    parts.append(py::str(region.attr("name")));
    parts.append(py::str(username));
    parts.append(py::str(year));
    parts.append(py::str(month));
    if (temp) parts.append(py::str(py::module_::import("uuid").attr("uuid4")()));
    return py::str("_").attr("join")(parts);
}

py::object latest_name_prefix(py::handle self, py::handle region, py::handle username, py::handle is_temp) {
    py::object now = hlv::import_attr("datetime", "datetime").attr("now")();
    return self.attr("_get_key_pair_name_prefix_for")(region, username, now.attr("year"), now.attr("month"), is_temp);
}

// Try 1 is the prefix itself; later tries append "_" and their number.
py::object name_with_try_count(py::handle prefix, py::handle try_count) {
    if (py::reinterpret_borrow<py::object>(try_count).equal(py::int_(1))) return py::str(prefix);
    return py::str(prefix) + py::str("_") + py::str(try_count);
}

py::object is_key_pair_temp(py::handle key_pair_name) {
    return key_pair_name.attr("startswith")(global("KeyPairManager").attr("TEMP_START_STR"));
}

}  // namespace hlv::keypair_store
