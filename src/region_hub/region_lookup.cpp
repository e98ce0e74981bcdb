// Workers and saved connections by the name a person would type.  A miss
// reloads the list once, unless it was loaded in the last 3 seconds.
#include "region_hub/region.hpp"

namespace hlv::region_hub {

namespace {

constexpr int early_reload_sec = 3;

// Converts with str() before lowering, so a worker number passed as an int can be compared too:
// 123 becomes "123".
py::object lower_text(py::handle value) { return py::str(value).attr("lower")(); }

// The early-reload rule: true when the list was reloaded and deserves another pass.
bool reloaded(py::handle self, const char* stamp, const char* reload) {
    // A list that is still fresh is not fetched again. The false result ends the caller's search,
    // so repeated lookups of an unknown name do not each cause a reload.
    if (!older_than(self.attr(stamp), py::int_(early_reload_sec))) return false;
    self.attr(reload)();
    return true;
}

// Two spellings match: the full name in any letter case, or the bare number. For 123 and a worker
// named "Worker-123", the first test compares "worker-123" with "123" and fails; the second builds
// "worker-123" and matches.
py::object find_worker(Args& a) {
    py::object self = a[0], wanted = a[1];
    for (int pass = 0; pass < 2; ++pass) {
        // Read from the region again on the second pass, so that pass works on what the reload
        // brought in.
        for (py::handle worker : self.attr("worker_list")) {
            py::object name = lower_text(worker.attr("name"));
            if (name.equal(lower_text(wanted)) || name.equal(py::str("worker-") + py::str(wanted)))
                return py::reinterpret_borrow<py::object>(worker);
        }
        if (!reloaded(self, "_Region__worker_list_last_loaded", "reload_worker_list") || pass == 1) break;
    }
    return py::none();
}

// A uuid match returns at once, even when an earlier connection already matched by name. Name
// matches are collected instead, because a name can belong to several connections.
py::object find_connection(Args& a) {
    py::object self = a[0];
    py::object wanted = lower_text(a[1]);
    py::list by_name;
    for (int pass = 0; pass < 2; ++pass) {
        for (py::handle conn : self.attr("connection_list")) {
            if (lower_text(conn.attr("uuid")).equal(wanted)) return py::reinterpret_borrow<py::object>(conn);
            if (lower_text(conn.attr("name")).equal(wanted)) by_name.append(conn);
        }
        // A name match ends the search without a reload. It also means a second pass starts with
        // by_name empty, so one connection is not counted twice and mistaken for a duplicate.
        if (py::len(by_name) > 0) break;
        if (!reloaded(self, "_Region__connection_list_last_loaded", "reload_connection_list") || pass == 1) break;
    }
    // An ambiguous name raises instead of picking one of the connections; the message shows the
    // name in lower case, as it was compared.
    if (py::len(by_name) > 1)
        raise(PyExc_NameError, std::to_string(py::len(by_name)) + " connections have the same name '" + text(wanted) +
                                   "'. Please rename connections to avoid duplicates, or get the connection using "
                                   "the uuid instead of name.");
    return py::len(by_name) == 1 ? py::object(by_name[0]) : py::object(py::none());
}

}  // namespace

void add_lookup(ClassBuilder& c) {
    c.method(method("get_worker")
                 .arg("worker_name_or_num", "str | int")
                 .returns("Worker | None")
                 .doc("Finds a worker in this region\n:param worker_name_or_num: E.g. Worker-123 or just 123\n"
                      ":return: Worker, if found, else None"),
             find_worker);
    c.method(method("get_connection")
                 .arg("uuid_or_name", "str")
                 .returns("Connection | None")
                 .doc("Finds the data source connection in the active region, available to the logged-in user.\n"
                      ":param uuid_or_name: Globally unique id (uuid) or connection name.\n"
                      "Please note that connection names are not unique and can be renamed later.\n"
                      "For production deployments, prefer uuid.\n"
                      ":return: Connection, if found, else None"),
             find_connection);
}

}  // namespace hlv::region_hub
