// The handle: construction, its use as a context, its listing forms and the
// properties read from its worksheet manager.
#include "common/list_view.hpp"
#include "process_api/process.hpp"

namespace hlv::process_api {

namespace {

// Sets up the state of a handle and answers questions about it. The property getters cache
// nothing: they go through the worksheet manager at each call, and several fall back to -1 or an
// empty text when the socket, connection or node is None. A listing row joins five of the handle's
// properties in the order of this header, so the two must change together.
constexpr const char* header = "proc_id,os_pid,alive,conn_info,worker_name";

py::object socket_of(py::handle self) { return self.attr("sheetmgr").attr("node_socket"); }

}  // namespace

py::object init(Args& a) {
    py::object self = a[0];
    self.attr("worker") = a[2];
    self.attr("sheetmgr") = package_attr("sheetmgr", "WorksheetManager")(**kw({{"node", a[1]}}));
    self.attr("async_op_issue_list") = py::list();
    self.attr("_unsettled_run") = py::none();
    // A new handle is not alive until load says so; until then kill only logs and release does
    // nothing.
    self.attr("alive") = py::bool_(false);
    self.attr("_heart_beat_failure_count") = py::int_(0);
    // Spelled in Python's mangled form, since attributes set from C++ are not mangled. None means
    // no build yet, which register_model tests for.
    self.attr("_Process__create_model_response") = py::none();
    return py::none();
}

py::object kill_default(Args& a) {
    a[0].attr("kill")();
    return py::none();
}

py::object csv_header(Args&) { return py::str(header); }

py::object listing_row(Args& a) {
    py::list values;
    for (const char* name : {"proc_id", "os_pid", "alive", "conn_info", "worker_name"}) values.append(text(a[0].attr(name)));
    py::object row = py::str(",").attr("join")(values);
    // Keeps a row on one line: a line feed or carriage return inside a value becomes a space, so a
    // pair of them becomes two.
    return row.attr("replace")("\n", " ").attr("replace")("\r", " ");
}

py::object listing_lines(Args& a) {
    return column_lines(py::str(header), py::str(a[0]), a[0].attr("logger"),
                        "Header items do not match string items for Process. Will return a simpler representation.");
}

py::object proc_id(Args& a) {
    py::object socket = socket_of(a[0]);
    if (socket.is_none()) return py::int_(-1);
    py::object id = socket.attr("process_id");
    // An id of None or 0 is reported as -1, the same answer as for a missing socket.
    if (id.is_none() || id.equal(py::int_(0))) return py::int_(-1);
    return id;
}

py::object os_pid(Args& a) {
    py::object socket = socket_of(a[0]);
    // The casts give both branches of the conditional one type.
    return socket.is_none() ? py::object(py::int_(-1)) : py::object(socket.attr("os_pid"));
}

py::object conn_conf(Args& a) { return a[0].attr("sheetmgr").attr("sheetdoc").attr("load_step_conn_conf"); }

py::object conn_info(Args& a) {
    py::object conf = a[0].attr("conn_conf");
    return conf.is_none() ? py::object(py::str("")) : py::object(conf.attr("friendly_long_desc"));
}

py::object worker_name(Args& a) {
    py::object node = a[0].attr("sheetmgr").attr("node");
    return node.is_none() ? py::object(py::str("")) : py::object(node.attr("name"));
}

}  // namespace hlv::process_api
