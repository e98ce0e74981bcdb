// The connection tree of an AWS region: its worker nodes that still exist and
// the data connections saved in the local settings file.  The changing
// operations turn every raised error into an error result.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "saved_conn/saved_conn.hpp"

namespace hlv::saved_conn {

namespace {

py::object op_result(const py::dict& kw) { return hlv::import_attr("halvoracore.core_types", "OPResult")(**kw); }

py::object success() {
    py::dict kw;
    kw["success"] = true;
    return op_result(kw);
}

// `with_error` asks the result to record the error being handled, so it belongs inside a
// HandledException scope, as in `guarded`. `local_get` passes false because nothing was raised
// there.
py::object failure(const py::str& msg, bool with_error) {
    py::dict kw;
    kw["error"] = true;
    kw["msg"] = msg;
    if (with_error) kw["exc_info"] = true;
    return op_result(kw);
}

// Runs `change`; a raised error becomes the error result `msg` with the
// error's type, text and trace.
template <class Change>
py::object guarded(const py::str& msg, Change change) {
    try {
        return change();
    } catch (py::error_already_set& e) {
        // Python errors outside Exception, such as KeyboardInterrupt and SystemExit, must go on to
        // the caller instead of ending up in a result.
        if (!e.matches(PyExc_Exception)) throw;
        // Has to stay open until the result is built, since `exc_info` refers to the error handled
        // at that moment.
        hlv::HandledException scope(e);
        return failure(msg, true);
    }
}

// The tree path without its outer slashes, then "/" and the name.
py::object key_of(py::handle name, py::handle tree_path) {
    // Only outer slashes go: "/a/b/" and "x" give "a/b/x". Without a path the name alone is the
    // key.
    if (tree_path.is_none()) return py::reinterpret_borrow<py::object>(name);
    return py::str("{}/{}").format(tree_path.attr("strip")("/"), name);
}

// Builds the complete entry for both create and update. The store replaces a whole record on
// update, so each field has to be given again, changed or not.
py::object connection(py::handle self, py::handle uuid, py::handle name, py::handle conn_conf, py::handle tree_path,
                      py::handle can_write) {
    py::dict kw;
    kw["uuid"] = uuid;
    kw["key"] = key_of(name, tree_path);
    kw["conn_conf"] = conn_conf;
    kw["region"] = self.attr("region");
    kw["can_write"] = can_write;
    return hlv::import_attr("halvoracore.cloud_model", "DefinedConnection")(**kw);
}

py::object store(py::handle self) { return self.attr("conn_reader_writer"); }

}  // namespace

py::list local_conn_list(py::handle self, py::handle saved_conn_type) {
    py::list entries;
    if (takes(saved_conn_type, "WN_FILE")) {
        py::object from_node = hlv::import_attr("halvoracore.cloud_model", "DefinedConnection").attr("from_node");
        for (py::handle node : self.attr("cloud_manager").attr("get_node_list")(self.attr("region"))) {
            // Nodes keep the manager's order; terminated ones are dropped.
            if (!py::bool_(node.attr("is_terminated"))) entries.append(from_node(node));
        }
    }
    if (takes(saved_conn_type, "DATA_CONNECTION")) {
        for (py::handle conn : store(self).attr("get_connections")(self.attr("region"))) entries.append(conn);
    }
    return entries;
}

py::tuple local_create(py::handle self, py::handle name, py::handle conn_conf, py::handle tree_path,
                       py::handle can_write) {
    // Stays None until the store has returned, so a failed create answers (None, error result) and
    // never the uuid of a connection that was not saved.
    py::object uuid = py::none();
    py::object result = guarded(py::str("Couldn't write conn: {} to conf file.").format(name), [&] {
        // Made inside the guarded call, so an error here or while building the entry also becomes
        // a result.
        py::object made = py::str(hlv::import_attr("uuid", "uuid4")());
        store(self).attr("add_connection")(connection(self, made, name, conn_conf, tree_path, can_write));
        uuid = made;
        return success();
    });
    return py::make_tuple(uuid, result);
}

py::object local_update(py::handle self, py::handle conn_uuid, py::handle name, py::handle conn_conf,
                        py::handle tree_path, py::handle can_write) {
    // The message is formatted before `guarded` starts; the entry is built inside it, so an error
    // in either the building or the writing is turned into a result.
    return guarded(py::str("Couldn't update conn: {} ").format(name), [&] {
        store(self).attr("update_connection")(connection(self, conn_uuid, name, conn_conf, tree_path, can_write));
        return success();
    });
}

py::tuple local_get(py::handle self, py::handle conn_uuid) {
    // Lists through the Python method without a type, so nodes and data connections are both
    // searched, nodes first, and a subclass's own listing is respected. An error raised by the
    // listing reaches the caller, as this call is not guarded.
    for (py::handle entry : self.attr("get_conn_list")()) {
        if (py::object(entry.attr("uuid")).equal(py::reinterpret_borrow<py::object>(conn_uuid))) {
            return py::make_tuple(entry, success());
        }
    }
    // A missing uuid is an ordinary answer, not an exception, hence no error details.
    return py::make_tuple(py::none(), failure(py::str("Connection with uuid: {} not found").format(conn_uuid), false));
}

py::object local_delete(py::handle self, py::handle conn_uuid) {
    return guarded(py::str("Couldn't delete conn with uuid: {} ").format(conn_uuid), [&] {
        // The store raises nothing for a uuid it does not hold, so deleting one twice still
        // succeeds.
        store(self).attr("delete_connection")(conn_uuid);
        return success();
    });
}

}  // namespace hlv::saved_conn
