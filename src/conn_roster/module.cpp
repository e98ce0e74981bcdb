// conn_roster: `Connection`, the notebook view of one saved connection.
// Every property reads the record again, so the view shows its present values.
#include "common/list_view.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;

namespace {

// The order must match the values in row, since __repr__ pairs the two column by column.
constexpr const char* kHeader = "name,conn_type,can_write,owner,uuid";
constexpr const char* kPrefix = "Connections/";

py::object record(py::handle self) { return self.attr("saved_conn"); }

// Drops one leading prefix: "Connections/sales" gives "sales", while a key without the prefix is
// returned whole.
py::object name(py::handle self) {
    py::object key = record(self).attr("key");
    if (py::bool_(key.attr("startswith")(kPrefix))) return key.attr("removeprefix")(kPrefix);
    return key;
}

py::object conn_type(py::handle self) {
    py::object conf = record(self).attr("conn_conf");
    // A record without a configuration gives empty text, which keeps its column in the row.
    if (conf.is_none()) return py::str("");
    return conf.attr("conn_type").attr("name");
}

py::str row(py::handle self) {
    // The last three values are read through the Python properties, but name and conn_type come
    // straight from the helpers here, so a subclass that overrides those two properties does not
    // change the row.
    return hlv::csv_row({name(self), conn_type(self), self.attr("can_write"), self.attr("owner"), self.attr("uuid")}, 0);
}

// The property and the field may differ, as with owner, which reads owner_email. The closure keeps
// the field pointer, so pass a string literal.
void add_record_property(hlv::ClassBuilder& c, const char* property, const char* field) {
    c.property(property, [field](Args& a) -> py::object { return record(a[0]).attr(field); });
}

}  // namespace

PYBIND11_MODULE(conn_roster, m) {
    py::object root = py::module_::import("halvoracore");
    m.attr("ConnConf") = hlv::import_attr("halvoracore.wire_base", "ConnConf");
    m.attr("DefinedConnection") = hlv::import_attr("halvoracore.cloud_model", "DefinedConnection");

    hlv::ClassBuilder c(m, "Connection");
    // A class attribute shared by the instances; __repr__ reaches it through the object.
    c.attr("logger", root.attr("get_logger")(root.attr("Log").attr("SDK")));
    c.method(Fn("__init__").arg("self").arg("saved_conn", "DefinedConnection"), [](Args& a) {
        a[0].attr("saved_conn") = a[1];
        return py::none();
    });
    c.method(Fn("get_csv_header").arg("self").returns("str"), [](Args&) -> py::object { return py::str(kHeader); });
    c.method(Fn("__str__").arg("self").returns("str"), [](Args& a) -> py::object { return row(a[0]); });
    c.method(Fn("__repr__").arg("self").returns("str"), [](Args& a) -> py::object {
        return hlv::column_lines(py::str(kHeader), row(a[0]), a[0].attr("logger"),
                                 "Header items do not match string items for Connection. Will return a simpler "
                                 "representation.");
    });
    add_record_property(c, "uuid", "uuid");
    c.property("name", [](Args& a) { return name(a[0]); });
    c.property("conn_type", [](Args& a) { return conn_type(a[0]); });
    add_record_property(c, "can_write", "can_write");
    add_record_property(c, "owner", "owner_email");
    add_record_property(c, "conn_conf", "conn_conf");
    c.build();
}
