// A saved connection of the console into an entry of the connection tree,
// with its configuration built and validated for the connection type.
#include "common/pyutil.hpp"
#include "k8s_console_api/converter_parts.hpp"

namespace hlv::k8s_console_api {

namespace {

// Folder path, name and top folder joined into the entry's key; the path is
// kept as the console sent it.
py::object connection_key(py::handle conn, py::handle key_prefix) {
    py::object key = py::str(conn["name"]);
    if (has_key(conn, "tree_path") && truthy(conn["tree_path"])) {
        py::object path = py::str(conn["tree_path"]);
        if (!truthy(path.attr("endswith")("/"))) path = path + py::str("/");
        key = path + key;
    }
    if (truthy(key_prefix)) {
        py::object top = key_prefix + py::str("/");
        if (!truthy(key.attr("startswith")(top))) key = top + key;
    }
    return key;
}

// Entries the configuration class does not declare are dropped before
// validation; the record's own uuid wins over one inside the configuration.
py::object connection_conf(py::handle conn, py::handle conf_class) {
    if (!has_key(conn, "conn_conf")) return conf_class(py::arg("uuid") = py::str(conn["uuid"]));
    py::object fields = conf_class.attr("model_fields");
    py::dict filtered_dict;
    for (auto item : conn["conn_conf"].attr("items")()) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
        if (has_key(fields, entry[0])) filtered_dict[entry[0]] = entry[1];
    }
    py::object conf = conf_class.attr("model_validate")(filtered_dict);
    conf.attr("uuid") = py::str(conn["uuid"]);
    return conf;
}

py::object conn_to_defined_connection(const std::string& module_name, py::handle conn, py::handle region,
                                      py::handle key_prefix) {
    py::object key = connection_key(conn, key_prefix);
    py::object can_write = optional_value(conn, "can_write", py::bool_(false));
    py::object conn_type = import_attr("halvoracore.core_types", "HLVConn").attr("from_value")(conn["connection_type"]);
    py::object conf_class =
        py::module_::import(module_name.c_str()).attr("K8sResponseConverter").attr("_get_conn_conf_class")(conn_type);
    py::object conf = connection_conf(conn, conf_class);
    py::object owner_email = has_key(conn, "owner_email") ? py::str(conn["owner_email"]) : py::str("?@?.?");
    bool editable = owner_email.equal(region.attr("k8s_config").attr("email"));
    return cloud_model("DefinedConnection")(py::arg("uuid") = py::str(conn["uuid"]), py::arg("conn_conf") = conf,
                                            py::arg("key") = key, py::arg("region") = region,
                                            py::arg("can_write") = can_write, py::arg("editable") = editable,
                                            py::arg("owner_email") = owner_email);
}

}  // namespace

void add_connection_conversions(ClassBuilder& c, const std::string& module_name) {
    c.static_method(Fn("convert_conn_dict_to_defined_connection")
                        .arg("conn_dict", "dict")
                        .arg("region", "K8sRegion")
                        .arg("key_prefix", py::none(), "Optional[str]")
                        .returns("DefinedConnection"),
                    [module_name](Args& a) { return conn_to_defined_connection(module_name, a[0], a[1], a[2]); });
    c.static_method(Fn("_get_conn_conf_class").arg("conn_type", "HLVConn"), [](Args& a) {
        return import_attr("halvoracore.wire_base", "ConnConfClassFactory").attr("get_conn_conf_class")(a[0]);
    });
}

}  // namespace hlv::k8s_console_api
