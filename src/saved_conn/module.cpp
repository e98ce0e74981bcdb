// saved_conn: connection-tree entry kinds, the saved-connection providers and
// their factory, and the local store of saved connections.
#include "common/pyclass.hpp"
#include "common/str_enum.hpp"
#include "saved_conn/saved_conn.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace sc = hlv::saved_conn;

namespace {

constexpr const char* kOptionalText = "Optional[str]";

// The member names are a contract with the providers: `kind` fetches a member by the text given to
// `takes`, so a renamed member needs the same change in both listings and in the service table.
void add_kinds(py::module_& m) {
    hlv::make_enum(m, "DefinedConnectionType",
                   {{"DATA_CONNECTION", py::int_(1)},
                    {"WN_FILE", py::int_(2)},
                    {"MODEL", py::int_(3)},
                    {"WORKFLOW", py::int_(4)},
                    {"EXPERIMENT", py::int_(5)},
                    {"OBSERVABILITY", py::int_(6)}},
                   false);
}

void add_store(py::module_& m) {
    hlv::ClassBuilder c(m, "DefinedConnectionLocalReaderWriter");
    // Set on the class, not on the object, because each provider makes a store of its own. A lock
    // per object would let two providers change the shared settings list at the same time.
    c.attr("_store_lock", py::module_::import("threading").attr("Lock")());
    c.method(Fn("__init__").arg("self"), [](Args& a) {
        sc::init_store(a[0]);
        return py::none();
    });
    c.method(Fn("get_connections").arg("self").arg("region", "CloudRegion").returns("List[DefinedConnection]"),
             [](Args& a) -> py::object { return sc::store_connections(a[0], a[1]); });
    // Adding, updating and deleting answer None and report trouble by raising; the local
    // provider's `guarded` turns that into an OPResult.
    c.method(Fn("add_connection").arg("self").arg("saved_conn", "DefinedConnection").returns("None"), [](Args& a) {
        sc::store_add(a[0], a[1]);
        return py::none();
    });
    c.method(Fn("update_connection").arg("self").arg("saved_conn", "DefinedConnection").returns("None"), [](Args& a) {
        sc::store_update(a[0], a[1]);
        return py::none();
    });
    c.method(Fn("delete_connection").arg("self").arg("conn_uuid", "str").returns("None"), [](Args& a) {
        sc::store_delete(a[0], a[1]);
        return py::none();
    });
    c.build();
}

// The five operations with the arguments and defaults every provider takes.
Fn conn_list_fn() {
    // None as the default means every kind. `local_get` relies on it when it calls `get_conn_list`
    // with no argument.
    return Fn("get_conn_list")
        .arg("self")
        .arg("saved_conn_type", py::none(), "Optional[DefinedConnectionType]")
        .returns("List[DefinedConnection]");
}
// A function instead of a shared constant, as `method` takes its Fn over and three classes need
// the same signature.
Fn create_fn() {
    return Fn("create")
        .arg("self")
        .arg("name", "str")
        .arg("conn_conf", "ConnConf")
        .arg("tree_path", py::none(), kOptionalText)
        .arg("can_write", py::bool_(true), "bool")
        .returns("Tuple[Optional[str], OPResult]");
}
// `conn_uuid` comes first, so the shared arguments sit one place later than in create: the name is
// a[1] there and a[2] here.
Fn update_fn() {
    return Fn("update")
        .arg("self")
        .arg("conn_uuid", "str")
        .arg("name", "str")
        .arg("conn_conf", "ConnConf")
        .arg("tree_path", py::none(), kOptionalText)
        .arg("can_write", py::bool_(true), "bool")
        .returns("OPResult");
}
Fn get_fn() {
    return Fn("get_conn").arg("self").arg("conn_uuid", "str").returns("Tuple[Optional[DefinedConnection], OPResult]");
}
Fn delete_fn() { return Fn("delete_conn").arg("self").arg("conn_uuid", "str").returns("OPResult"); }

py::object add_base(py::module_& m) {
    hlv::ClassBuilder c(m, "DefinedConnectionProvider");
    // The local provider defines no `__init__` and inherits this one; the K8s provider has its
    // own, which calls `init_provider` itself.
    c.method(Fn("__init__").arg("self").arg("region", "CloudRegion"), [](Args& a) {
        sc::init_provider(a[0], a[1]);
        return py::none();
    });
    // Every provider kind defines all five; the base gives them no behaviour.
    for (Fn fn : {conn_list_fn(), create_fn(), update_fn(), get_fn(), delete_fn()}) {
        // `fn` is a copy from the initializer list, whose elements are const, so it may be moved
        // from. A subclass that lacks an operation can still be created; NotImplementedError comes
        // only when that operation is called.
        c.method(std::move(fn), [](Args&) -> py::object {
            PyErr_SetNone(PyExc_NotImplementedError);
            throw py::error_already_set();
        });
    }
    return c.build();
}

void add_k8s_provider(py::module_& m, py::object base) {
    hlv::ClassBuilder c(m, "K8sDefinedConnectionProvider", py::make_tuple(base));
    c.method(Fn("__init__").arg("self").arg("region", "K8sRegion"), [](Args& a) {
        sc::init_k8s_provider(a[0], a[1]);
        return py::none();
    });
    // Only the listing is put together here; the other four operations go straight to the console
    // client made in `__init__`. Its answers are returned unchanged and its exceptions are not
    // turned into results, unlike in the local provider.
    c.method(conn_list_fn(), [](Args& a) -> py::object { return sc::k8s_conn_list(a[0], a[1]); });
    c.method(create_fn(), [](Args& a) -> py::object {
        // Passed by keyword, so the client's parameter order does not matter, only its parameter
        // names.
        return a[0].attr("_client").attr("create_connection")(py::arg("name") = a[1], py::arg("conn_conf") = a[2],
                                                               py::arg("tree_path") = a[3], py::arg("can_write") = a[4]);
    });
    c.method(update_fn(), [](Args& a) -> py::object {
        return a[0].attr("_client").attr("update_connection")(py::arg("conn_uuid") = a[1], py::arg("name") = a[2],
                                                               py::arg("conn_conf") = a[3], py::arg("tree_path") = a[4],
                                                               py::arg("can_write") = a[5]);
    });
    // Asks the client for the one connection, where the local provider searches its listing.
    c.method(get_fn(), [](Args& a) -> py::object { return a[0].attr("_client").attr("get_connection_by_uuid")(a[1]); });
    c.method(delete_fn(), [](Args& a) -> py::object { return a[0].attr("_client").attr("delete_connection")(a[1]); });
    c.build();
}

void add_local_provider(py::module_& m, py::object base) {
    hlv::ClassBuilder c(m, "LocalSavedDefinedConnectionProvider", py::make_tuple(base));
    // Handlers get their arguments by position, with a[0] as self, so the indexes here must follow
    // the order declared in the Fn helpers.
    c.method(conn_list_fn(), [](Args& a) -> py::object { return sc::local_conn_list(a[0], a[1]); });
    c.method(create_fn(), [](Args& a) -> py::object { return sc::local_create(a[0], a[1], a[2], a[3], a[4]); });
    c.method(update_fn(), [](Args& a) { return sc::local_update(a[0], a[1], a[2], a[3], a[4], a[5]); });
    c.method(get_fn(), [](Args& a) -> py::object { return sc::local_get(a[0], a[1]); });
    c.method(delete_fn(), [](Args& a) { return sc::local_delete(a[0], a[1]); });
    c.build();
}

void add_factory(py::module_& m) {
    hlv::ClassBuilder c(m, "DefinedConnectionProviderFactory");
    // Static, because the choice depends on the region alone and the factory holds no state.
    c.static_method(Fn("get_saved_conn_provider").arg("region", "CloudRegion").returns("DefinedConnectionProvider"),
                    [](Args& a) { return sc::provider_for(a[0]); });
    c.build();
}

}  // namespace

// The C++ code finds these classes by name in halvoracore.saved_conn at call time, so the names
// bound here must match the strings used there.
PYBIND11_MODULE(saved_conn, m) {
    // Loaded up front, so a neighbour that cannot be imported shows when this module is imported
    // and not at the first operation.
    py::module_::import("halvoracore.cloud_model");
    py::module_::import("halvoracore.core_settings");
    add_kinds(m);
    add_store(m);
    // Both providers take this class as their base, so it has to be built before them.
    py::object base = add_base(m);
    add_k8s_provider(m, base);
    add_local_provider(m, base);
    add_factory(m);
}
