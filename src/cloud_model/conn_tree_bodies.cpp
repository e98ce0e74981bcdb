// Entries of the connection tree: saved connections, the local files, the
// files of each worker node and the model and service entries of a region.
//
// An entry's uuid and key are stored and compared by other parts of the
// system, so the fixed texts and the identity derivation here are formats.
#include "cloud_model/bodies.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::cloud_model {

namespace {

using namespace pybind11::literals;

// Classes are looked up when a body runs, not when it is registered, since registration can
// precede their definition.
py::object model(const char* name) { return hlv::import_attr("halvoracore.cloud_model", name); }

// Walked in step with entry_slots: field i is filled from argument entry_slots[i], where slot 0 is
// self. For example "conn_conf" at index 1 takes a[4], and "key" at index 2 takes a[2]. A new
// field needs an entry at the same index in both arrays.
const char* const entry_fields[] = {"uuid",     "conn_conf", "key",   "region",     "node_instance_id",
                                    "can_write", "editable",  "ready", "owner_email"};
// The constructor's parameters, in declaration order, are stored in the
// order of entry_fields.
const std::size_t entry_slots[] = {1, 4, 2, 3, 5, 6, 7, 8, 9};

py::object entry_init(Args& a) {
    py::handle self = a[0];
    for (std::size_t i = 0; i < std::size(entry_fields); ++i) self.attr(entry_fields[i]) = a[entry_slots[i]];
    // Slot 3 is the region and slot 5 the node instance id. The checks run after the fields are
    // stored, because the predicate below is read from the object.
    hlv::check(!a.is_none(3), "You must provide region for DefinedConnection");
    // The kind's own predicate: only worker-file entries need an instance id.
    if (py::bool_(self.attr("is_worker_node")))
        hlv::check(!a.is_none(5), "Worker Node Connections must have node_instance_id");
    return py::none();
}

// The base construction of a kind, reached as super(kind, self).__init__.
void init_base(const char* kind, py::handle self, const py::dict& fields) {
    // Naming the kind explicitly, rather than using the object's own type, keeps the lookup right
    // for a subclass of the kind, which would otherwise find the same __init__ again. Fields left
    // out of the dict take the defaults of the base constructor.
    hlv::import_attr("builtins", "super")(model(kind), self).attr("__init__")(**fields);
}

// The saved record holds the region as a cloud and a name, which are resolved to the region object
// here; to_saved_conn_conf does the reverse. Entries restored this way are marked editable.
py::object from_saved_conn_conf(Args& a) {
    const py::object saved = a[0];
    py::dict fields;
    fields["uuid"] = saved.attr("uuid");
    fields["conn_conf"] = hlv::import_attr("halvoracore.wire_base", "ConnConfFactory")
                              .attr("create_or_get")(saved.attr("conn_conf"));
    fields["key"] = saved.attr("key");
    fields["region"] = model("CloudRegions").attr("find")(saved.attr("cloud"), saved.attr("region_name"));
    fields["can_write"] = saved.attr("can_write");
    fields["editable"] = py::bool_(true);
    fields["owner_email"] = saved.attr("owner_email");
    return model("DefinedConnection")(**fields);
}

// Instance id, editable and ready are not written, so they do not survive a save and reload. An
// entry without a connection configuration is refused.
py::object to_saved_conn_conf(Args& a) {
    py::handle self = a[0];
    hlv::check(!self.attr("conn_conf").is_none(), "");
    const py::object region = self.attr("region");
    return hlv::import_attr("halvoracore.conn_config_model", "DefinedConnectionConfiguration")(
        "uuid"_a = self.attr("uuid"), "conn_conf"_a = self.attr("conn_conf"), "key"_a = self.attr("key"),
        "cloud"_a = region.attr("cloud"), "region_name"_a = region.attr("name"),
        "can_write"_a = self.attr("can_write"), "owner_email"_a = self.attr("owner_email"));
}

// The text after the last "/". A key without "/" is its own name, and one that ends in "/" has an
// empty name.
py::object name_of(py::handle key) {
    const py::list parts = key.attr("split")("/");
    return parts[parts.size() - 1];
}

// The key without its name; the "/" that ends the path stays.
py::object tree_path(Args& a) {
    // For "team/prod/db" the name is "db", so 12 - 2 = 10 characters remain: "team/prod/". A key
    // without "/" equals its name and yields None rather than an empty path.
    const py::object key = a[0].attr("key");
    const py::object name = name_of(key);
    if (key.equal(name)) return py::none();
    const auto path_len = static_cast<py::ssize_t>(py::len(key) - py::len(name));
    return key[py::slice(0, path_len, 1)];
}

// ------------------------------------------------------------ kinds

py::object worker_file_init(Args& a) {
    const py::object node = a[2];
    hlv::check(!node.is_none(), "Node can not be None for a WorkerFileConnection");
    const py::object ready = node.attr("ready");
    // The label depends on readiness: a ready node "n1" shows as "n1 Files", any other as "n1 - "
    // and the title of its state. The uuid comes from the node, so the entry keeps its identity
    // when the label changes.
    const py::object key = py::bool_(ready)
                               ? py::str("{} Files").format(py::str(node.attr("name")))
                               : py::str("{} - {}").format(node.attr("name"), node.attr("state").attr("display_title"));
    py::dict fields;
    fields["uuid"] = node.attr("uuid");
    fields["conn_conf"] = a[1];
    fields["key"] = key;
    fields["region"] = node.attr("region");
    // Must not be None: this kind answers true to is_worker_node, so the base constructor checks
    // it.
    fields["node_instance_id"] = node.attr("instance_id");
    fields["can_write"] = py::bool_(true);
    fields["ready"] = ready;
    init_base("WorkerFileConnection", a[0], fields);
    return py::none();
}

// The identity of a model or service entry: the MD5 digest of the text,
// taken as the 128 bits of a UUID as they are (no version bits set).
py::object derived_uuid(const py::str& text) {
    // MD5 gives 32 hex digits, just what UUID() accepts; str() then adds the dashes. Equal text
    // gives an equal uuid in any process, so identities need not be stored to be found again.
    const py::object digest = hlv::import_attr("hashlib", "md5")(text.attr("encode")("utf-8")).attr("hexdigest")();
    return py::str(hlv::import_attr("uuid", "UUID")(digest));
}

py::str hash_text_of(py::handle region) { return py::str(region.attr("hash_text")); }

// One of the service kinds (workflows, experiment tracking, observability):
// its identity infix and its own service-key field.
struct ServiceKind {
    const char* kind;
    const char* infix;
    const char* svc_key_field;
    // The property this kind answers with true; it must also be in `predicates`, which gives the
    // base class its false answer.
    const char* predicate;
};

// The infix is part of the hashed text, so changing one gives existing entries new uuids. The
// registered bodies keep references to these rows, which therefore have to live as long as the
// module.
const ServiceKind service_kinds[] = {
    {"WorkflowsConnection", "-workflow-", "workflow_svc_key", "is_workflow_connection"},
    {"ExperimentConnection", "-experiment-", "experiment_svc_key", "is_experiment_connection"},
    {"ObservabilityConnection", "-observability-", "observability_svc_key", "is_observability_connection"},
};

void add_service_bodies(Bodies& b, const ServiceKind& s) {
    const std::string kind = s.kind;
    b[kind + ".__init__"] = [&s](Args& a) {
        py::handle self = a[0];
        py::dict fields;
        // Passes region and key. _create_uuid receives them as a[0] and a[1], without the object,
        // although it is called on self.
        fields["uuid"] = self.attr("_create_uuid")(a[1], a[2]);
        fields["key"] = a[2];
        fields["region"] = a[1];
        init_base(s.kind, self, fields);
        // Service key and url belong to the kind alone; the base constructor does not take them,
        // so they are set after it.
        self.attr(s.svc_key_field) = a[3];
        self.attr("url") = a[4];
        return py::none();
    };
    b[kind + "._create_uuid"] = [&s](Args& a) {
        // With region text "R" and key "etl", workflows hash "R-workflow-etl" and experiments
        // "R-experiment-etl", so the same key in one region stays distinct between kinds.
        return derived_uuid(py::str("{}{}{}").format(hash_text_of(a[0]), s.infix, py::str(a[1])));
    };
    b[kind + "." + s.predicate] = [](Args&) { return py::bool_(true); };
}

void add_kind_bodies(Bodies& b) {
    // The uuid and key are constants, so the local files entry is the same one in every session.
    b["LocalFileConnection.__init__"] = [](Args& a) {
        py::dict fields;
        fields["uuid"] = "11111111-1111-1111-1111-111111111111";
        fields["key"] = "Local Files";
        fields["region"] = model("CloudRegions").attr("get_local_region")();
        fields["conn_conf"] = a[1];
        init_base("LocalFileConnection", a[0], fields);
        return py::none();
    };
    b["LocalFileConnection.is_local_files"] = [](Args&) { return py::bool_(true); };

    b["WorkerFileConnection.__init__"] = worker_file_init;
    b["WorkerFileConnection.is_worker_node"] = [](Args&) { return py::bool_(true); };

    b["ModelsConnection.__init__"] = [](Args& a) {
        py::dict fields;
        fields["uuid"] = a[0].attr("_create_uuid")(a[1]);
        fields["key"] = "Models";
        fields["region"] = a[1];
        init_base("ModelsConnection", a[0], fields);
        return py::none();
    };
    // Only the region enters the text, so a region has a single models identity.
    b["ModelsConnection._create_uuid"] = [](Args& a) { return derived_uuid(py::str("{}-models").format(hash_text_of(a[0]))); };
    b["ModelsConnection.is_model_connection"] = [](Args&) { return py::bool_(true); };

    for (const ServiceKind& s : service_kinds) add_service_bodies(b, s);
}

const char* const predicates[] = {"is_model_connection", "is_workflow_connection", "is_experiment_connection",
                                  "is_observability_connection", "is_worker_node", "is_local_files"};

}  // namespace

void add_conn_tree_bodies(Bodies& b) {
    b["DefinedConnection.__init__"] = entry_init;
    b["DefinedConnection.has_conn_conf"] = [](Args& a) { return py::bool_(!a[0].attr("conn_conf").is_none()); };
    // The base class denies each predicate and a kind overrides its own, so callers can ask any
    // entry without knowing its class.
    for (const char* predicate : predicates)
        b[std::string("DefinedConnection.") + predicate] = [](Args&) { return py::bool_(false); };
    // The argument is the node itself. Its constructor derives key, region and readiness, so the
    // entry reflects the node at this moment and does not follow later changes.
    b["DefinedConnection.from_node"] = [](Args& a) {
        return model("WorkerFileConnection")("conn_conf"_a = hlv::import_attr("halvoracore.wire_base", "WorkerFileConnConf")(),
                                             "node"_a = a[0]);
    };
    b["DefinedConnection.from_saved_conn_conf"] = from_saved_conn_conf;
    b["DefinedConnection.to_saved_conn_conf"] = to_saved_conn_conf;
    b["DefinedConnection.friendly_desc"] = [](Args& a) {
        return py::str("{} / {}").format(a[0].attr("region").attr("long_name"), a[0].attr("key"));
    };
    b["DefinedConnection.name"] = [](Args& a) { return name_of(a[0].attr("key")); };
    b["DefinedConnection.tree_path"] = tree_path;
    add_kind_bodies(b);
}

}  // namespace hlv::cloud_model
