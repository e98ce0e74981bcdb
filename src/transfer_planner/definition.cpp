// FileTransferDef: one transfer stated once, its type derived from the kinds
// of its two connection configurations.
#include "common/errors.hpp"
#include "transfer_planner/support.hpp"

namespace hlv::transfer_planner {

namespace {

// (source kind, target kind, type) in the order the kinds are tested.
struct Route {
    // Plain names keep the table constexpr; transfer_type resolves them to Python classes and an
    // enum member when it is called.
    const char* source;
    const char* target;
    const char* type;
};

// The first row whose two kinds both match decides. A pair without a row, such as S3ConnConf to
// WorkerFileConnConf, has no type and is refused.
constexpr Route kRoutes[] = {
    {"LocalFileConnConf", "LocalFileConnConf", "LOCAL_TO_LOCAL"},
    {"LocalFileConnConf", "WorkerFileConnConf", "LOCAL_TO_NODE"},
    {"WorkerFileConnConf", "LocalFileConnConf", "NODE_TO_LOCAL"},
    {"LocalFileConnConf", "S3ConnConf", "LOCAL_TO_CLOUD"},
    {"S3ConnConf", "S3ConnConf", "CLOUD_TO_CLOUD"},
    {"S3ConnConf", "LocalFileConnConf", "CLOUD_TO_LOCAL"},
    {"WorkerFileConnConf", "WorkerFileConnConf", "NODE_TO_SAME_NODE"},
    {"WorkerFileConnConf", "S3ConnConf", "NODE_TO_CLOUD"},
};

py::object transfer_type(py::handle self) {
    py::object source = self.attr("source_conn_conf"), target = self.attr("target_conn_conf");
    for (const Route& route : kRoutes) {
        if (!is_kind(source, route.source) || !is_kind(target, route.target)) continue;
        const bool same_node_only = std::string(route.type) == "NODE_TO_SAME_NODE";
        // The nodes are compared with Python's `==`, so two equal objects count as one node, and
        // so do two None values; the manager's require_node turns the latter away later. Different
        // nodes leave the loop and end in the error below, as a pair without a row does.
        if (same_node_only && !py::object(self.attr("source_node")).equal(py::object(self.attr("target_node")))) break;
        return member("FileTransferType", route.type);
    }
    raise(PyExc_SystemError, "Transfer from " + text_of(source.attr("conn_type")) + " to " +
                                 text_of(target.attr("conn_type")) + " is not supported");
}

py::object init(Args& a) {
    py::object self = a[0];
    // The order mirrors the parameters of `__init__`: fields[0] takes a[1], the first after self,
    // and fields[7] takes a[8]. A name moved in one place alone would put values under the wrong
    // fields.
    const char* fields[] = {"source_conn_conf", "source_node", "target_conn_conf", "target_node",
                            "source_path_list", "target_dir_path", "source_path_to_cut", "skip_unmodified_files"};
    for (size_t i = 0; i < 8; ++i) py::setattr(self, fields[i], a[i + 1]);
    // Has to come last, because transfer_type reads the configurations and nodes back from self.
    // An unsupported route raises here, so the constructor fails. The type is a snapshot: changing
    // a configuration afterwards does not derive it again.
    self.attr("file_transfer_type") = transfer_type(self);
    return py::none();
}

bool is_type(py::handle self, std::initializer_list<const char*> names) {
    py::object type = self.attr("file_transfer_type");
    for (const char* name : names)
        if (type.equal(member("FileTransferType", name))) return true;
    return false;
}

// A definition can be built without a node, since the constructor does not ask for one; the check
// fails only when the text is read, for example source_text of a NODE_TO_LOCAL transfer whose
// source_node is None.
py::object address_of(py::handle node) {
    check(!node.is_none(), "");
    return node.attr("dns_address");
}

// `Local` and `/data` give `Local : /data`. A path of None, the default of source_path_to_cut,
// shows as `None`.
py::object located(py::handle where, py::handle path) { return py::str(text_of(where) + " : " + text_of(path)); }

py::object source_text(Args& a) {
    py::object self = a[0], where;
    if (is_type(self, {"LOCAL_TO_NODE", "LOCAL_TO_LOCAL", "LOCAL_TO_CLOUD"})) where = py::str("Local");
    else if (is_type(self, {"CLOUD_TO_CLOUD"})) where = py::str("Cloud");
    else where = address_of(self.attr("source_node"));
    return located(where, self.attr("source_path_to_cut"));
}

py::object target_text(Args& a) {
    py::object self = a[0], where;
    if (is_type(self, {"LOCAL_TO_NODE"})) where = address_of(self.attr("target_node"));
    else if (is_type(self, {"LOCAL_TO_CLOUD", "CLOUD_TO_CLOUD", "NODE_TO_CLOUD"})) where = py::str("Cloud");
    else where = py::str("Local");
    return located(where, self.attr("target_dir_path"));
}

}  // namespace

void make_definition(py::module_ m) {
    ClassBuilder c(m, "FileTransferDef");
    c.method(Fn("__init__")
                 .arg("self")
                 .arg("source_conn_conf", "ConnConf")
                 .arg("source_node", "Optional[CloudNode]")
                 .arg("target_conn_conf", "ConnConf")
                 .arg("target_node", "Optional[CloudNode]")
                 .arg("source_path_list", "List[str]")
                 .arg("target_dir_path", "str")
                 .arg("source_path_to_cut", py::none(), "Optional[str]")
                 .arg("skip_unmodified_files", py::bool_(true), "bool"),
             init);
    // Both texts are put together on each access, from the fields as they are at that moment.
    c.property("source_text", source_text);
    c.property("target_text", target_text);
    c.build();
}

}  // namespace hlv::transfer_planner
