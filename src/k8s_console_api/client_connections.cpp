// A region's saved connections, kept by its console.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "k8s_console_api/client.hpp"

namespace hlv::k8s_console_api {

namespace {

// The trailing slash is part of the path: `one_connection_url` appends the identifier straight
// after it.
constexpr const char* connections_path = "conn/connection/";

// The identifier is encoded before it is joined, so it cannot add path levels: "a/b" gives
// "conn/connection/a%2Fb/".
py::object one_connection_url(py::handle self, py::handle conn_uuid) {
    return api_url(self, py::str(connections_path) + path_piece(conn_uuid) + py::str("/"));
}

// The fields shared by create and update; create puts the type in between.
Form connection_form(Args& a, std::size_t first, bool with_type) {
    // `first` is the index of the name, and the other three must follow it directly. Create passes
    // 1 because the name comes right after self; update passes 2 because conn_uuid stands between,
    // so it reads a[2] to a[5].
    py::object name = a[first], conf = a[first + 1], tree_path = a[first + 2], can_write = a[first + 3];
    Form form;
    form.add("name", name);
    if (with_type) form.add("connection_type", py::str(conf.attr("conn_type")));
    // `__dict__` holds just the attributes set on the instance, so class-level defaults and
    // properties of the configuration are not sent. `can_write` is reduced to its truth value and
    // sent as the text "True" or "False"; even a none goes out, as "False". A none `tree_path` is
    // left out, but an empty one is sent.
    form.add("connection_configuration", json_dumps(conf.attr("__dict__")))
        .add("can_write", py::str(py::bool_(can_write)))
        .add("tree_path", tree_path);
    return form;
}

// Calls `send` itself so that the debug line comes after the answer but before its status is
// judged; a transport error therefore propagates without that line.
py::object create_connection(Args& a) {
    py::object self = a[0];
    Form form = connection_form(a, 1, true);
    py::object response = send(self, Call{"post", api_url(self, py::str(connections_path)), form.fields});
    logger(self).attr("debug")(py::str("Creating connection ") + py::str(a[1]));
    if (!is_ok(response)) return py::make_tuple(py::none(), failure(self, response, py::str("Could not create connection")));
    py::object body = response.attr("json")();
    // An answer without a "uuid" still counts as success: the caller then gets none beside a
    // success result and has to allow for it.
    py::object uuid = body.contains("uuid") ? py::object(py::str(body["uuid"])) : py::none();
    return py::make_tuple(uuid, success());
}

py::object update_connection(Args& a) {
    py::object self = a[0], conn_uuid = a[1];
    // An empty identifier would turn the URL into "conn/connection//", which names no single
    // connection, so none and "" are stopped before anything is sent.
    check(!conn_uuid.is_none() && py::bool_(conn_uuid), "conn_uuid must be provided to update");
    Form form = connection_form(a, 2, false);
    return call_result(self, Call{"put", one_connection_url(self, conn_uuid), form.fields},
                       "Could not update connection");
}

// Shared by the list and the single lookup, so both build their connections with the same region
// and the same third argument.
py::object convert_connection(py::handle self, py::handle record) {
    return converter(self, "convert_conn_dict_to_defined_connection")(record, self.attr("region"), "Connections");
}

py::object get_connections(Args& a) {
    py::object self = a[0];
    // Runs once the answer is in, so a request that fails in transport leaves no such line, while
    // a refused one does.
    auto after_answer = [&] {
        logger(self).attr("debug")(py::str("Getting connections for region ") +
                                   py::str(self.attr("region").attr("name")));
    };
    return call_list(self, api_url(self, py::str(connections_path)), "Could not get defined connections.",
                     [&](py::handle record) { return convert_connection(self, record); }, after_answer);
}

// The answer is one JSON object, not an array. Unlike in `call_list`, a none from the converter is
// not filtered out here but returned beside a success result.
py::object get_connection_by_uuid(Args& a) {
    py::object self = a[0];
    return call_pair(self, Call{"get", one_connection_url(self, a[1])}, "Could not get defined connection.",
                     [&](py::object response) { return convert_connection(self, response.attr("json")()); });
}

// Just the status counts; the body of an ok answer is not read.
py::object delete_connection(Args& a) {
    return call_result(a[0], Call{"delete", one_connection_url(a[0], a[1])}, "Could not delete connection.");
}

}  // namespace

// Create and update list the same four arguments in the same order, as `connection_form` reads
// them by position. A field added to one has to be added to the other, and to the form, at the
// matching place.
void add_connection_calls(ClassBuilder& cls) {
    cls.method(Fn("create_connection")
                   .arg("self")
                   .arg("name", "str")
                   .arg("conn_conf", "ConnConf")
                   .arg("tree_path", "Optional[str]")
                   .arg("can_write", py::bool_(true), "bool")
                   .returns("Tuple[Optional[str], OPResult]"),
               create_connection);
    cls.method(Fn("update_connection")
                   .arg("self")
                   .arg("conn_uuid", "str")
                   .arg("name", "str")
                   .arg("conn_conf", "ConnConf")
                   .arg("tree_path", "Optional[str]")
                   .arg("can_write", py::bool_(true), "bool")
                   .returns("OPResult"),
               update_connection);
    cls.method(Fn("get_connections").arg("self").returns("Tuple[List[DefinedConnection], OPResult]"),
               get_connections);
    cls.method(Fn("get_connection_by_uuid")
                   .arg("self")
                   .arg("conn_uuid", "str")
                   .returns("Tuple[Optional[DefinedConnection], OPResult]"),
               get_connection_by_uuid);
    cls.method(Fn("delete_connection").arg("self").arg("conn_uuid", "str").returns("OPResult"), delete_connection);
}

}  // namespace hlv::k8s_console_api
