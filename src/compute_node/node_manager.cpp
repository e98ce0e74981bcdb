// NodeManager: the lock-guarded node list of one region, its readiness
// refresh, and the seven abstract cloud operations; CloudKeyPairManager.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "compute_node/support.hpp"

namespace hlv::compute_node {

namespace {

// Spelled the way Python mangles a private __node_list inside class NodeManager. Attribute access
// from C++ does no mangling, so the full name has to be written out, here and for the lock.
constexpr const char* kList = "_NodeManager__node_list";
constexpr const char* kLock = "_NodeManager__node_list_lock";
// Given to the client of each ping. A list refresh pings its nodes one after another, so a larger
// value can lengthen the whole refresh.
constexpr double kPingTimeoutSec = 2;

// Gives the live list, not a copy: a caller holds the lock for as long as it uses the result.
py::object stored(py::handle self) { return self.attr(kList); }

py::object init(Args& a) {
    py::object self = a[0];
    self.attr("core_settings") = global("core_settings_glbl");
    self.attr("logger") = global("get_logger")(global("Log").attr("CORE"));
    self.attr("region") = a[1];
    self.attr(kList) = py::list();
    // threading.Lock is not reentrant, so code that holds it must not call a method that takes it
    // again. That is why the refreshes call get_node_list, set_node and set_node_list with no lock
    // held.
    self.attr(kLock) = global("threading").attr("Lock")();
    return py::none();
}

py::object get_node_list(Args& a) {
    TimedLock held(a[0].attr(kLock));
    // Copied while the lock is still held, so the caller gets one consistent list and can change
    // its nodes without touching the stored ones.
    return deep_copy(stored(a[0]));
}

py::object set_node_list(Args& a) {
    TimedLock held(a[0].attr(kLock));
    // The copy cuts the tie to the caller's nodes, and py::list makes a real list of any iterable,
    // which set_node needs for assigning by index and appending. A None raises here, before the
    // stored list is replaced.
    a[0].attr(kList) = py::list(deep_copy(a[1]));
    return py::none();
}

// Replaces the first stored node with the same instance_id in its place, or appends the node when
// there is none. With ids a, b stored, a new b takes index 1 and a c goes to index 2. Keeping the
// position matters because get_ready_node_next_in_line picks by list order.
py::object set_node(Args& a) {
    TimedLock held(a[0].attr(kLock));
    py::object copy = deep_copy(a[1]);
    py::list nodes = stored(a[0]);
    py::object instance_id = copy.attr("instance_id");
    const std::size_t count = py::len(nodes);
    for (std::size_t i = 0; i < count; ++i) {
        if (py::object(nodes[i].attr("instance_id")).equal(instance_id)) {
            nodes[i] = copy;
            return py::none();
        }
    }
    nodes.append(copy);
    return py::none();
}

// The first stored node whose field equals the value, deep-copied; None when none does.
Impl find_by(const char* field) {
    // The closure keeps the pointer, not the text, so the field name must outlive the bound
    // method, as a string literal does.
    return [field](Args& a) -> py::object {
        TimedLock held(a[0].attr(kLock));
        for (py::handle node : stored(a[0])) {
            if (py::object(node.attr(field)).equal(a[1])) return deep_copy(node);
        }
        return py::none();
    };
}

// Picks the first ready node in list order and does not mark it as taken: repeated calls give the
// same node until its ready flag or the list changes.
py::object get_ready_node_next_in_line(Args& a) {
    TimedLock held(a[0].attr(kLock));
    for (py::handle node : stored(a[0])) {
        if (truthy(node.attr("ready"))) return deep_copy(node);
    }
    return py::none();
}

// Changes the stored node itself, not a copy. An unknown instance_id changes nothing and gives
// None just the same.
py::object change_node_state(Args& a) {
    TimedLock held(a[0].attr(kLock));
    for (py::handle node : stored(a[0])) {
        if (py::object(node.attr("instance_id")).equal(a[1])) {
            node.attr("state") = a[2];
            node.attr("ready") = a[3];
            break;
        }
    }
    return py::none();
}

// A ping on a fresh socket to process 0; a node that answers is marked ready
// and gets its system statistics.
void ping_and_mark(py::handle node) {
    py::object client = global("WebSocketClient")(node, py::arg("process_id") = py::none(),
                                                   py::arg("client_timeout_sec") = kPingTimeoutSec);
    py::object result = client.attr("api_get_op_result")(global("PingRequest")());
    // Without a success nothing is written, so ready keeps the value the node came with.
    if (!truthy(result.attr("success"))) return;
    node.attr("ready") = py::bool_(true);
    client.attr("refresh_system_stat")();
}

// Any failure of a refresh becomes its error result, logged at debug level.
py::object guarded_refresh(py::handle self, const char* failure, const std::function<py::object()>& body) {
    try {
        return body();
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception and go on to the caller.
        if (!e.matches(PyExc_Exception)) throw;
        // Must stand before the log call and the OPResult, since both ask for the exception being
        // handled through exc_info.
        HandledException scope(e);
        log(self, "debug", std::string(failure), true);
        return global("OPResult")(py::arg("error") = true, py::arg("msg") = failure, py::arg("exc_info") = true);
    }
}

py::object refresh_node(Args& a) {
    py::object self = a[0], node = a[1];
    return guarded_refresh(self, "Error occurred while refreshing Worker", [&] {
        // The ping marks a copy, so the caller's node stays as it was and the new readiness is
        // found on the stored node. The success result also follows a ping without a success; it
        // tells that the refresh ran through.
        py::object copy = deep_copy(node);
        ping_and_mark(copy);
        self.attr("set_node")(copy);
        return success_result();
    });
}

// Process ids belong to this client, not to the cloud: they follow the node
// from the previous list to every new record of the same instance.
void carry_process_ids(py::handle previous, py::handle fresh) {
    for (py::handle old : previous) {
        py::object ids = old.attr("process_id_list");
        if (!truthy(ids)) continue;
        py::object instance_id = old.attr("instance_id");
        for (py::handle node : fresh) {
            // Each record gets its own copy of the ids, so no two nodes share one list. An empty
            // previous list was skipped above and leaves the new record's own value in place.
            if (py::object(node.attr("instance_id")).equal(instance_id)) node.attr("process_id_list") = ids.attr("copy")();
        }
    }
}

py::object refresh_node_list(Args& a) {
    py::object self = a[0];
    return guarded_refresh(self, "Error occurred while refreshing Worker list", [&]() -> py::object {
        // The lock is taken inside get_node_list and set_node_list, not around the whole refresh,
        // so the cloud call and the pings do not hold up other users of the list.
        py::object previous = self.attr("get_node_list")();
        py::tuple listing(self.attr("list_instances")());
        if (listing.size() != 2) throw py::value_error("list_instances must return a (node list, OPResult) pair");
        py::object fresh = listing[0], result = listing[1];
        // None means there is no listing: the stored list stays and the operation's own result is
        // passed on. An empty list is not None and does replace the stored one.
        if (fresh.is_none()) return result;
        py::object running = global("NodeState").attr("RUNNING");
        for (py::handle node : fresh) {
            if (py::object(node.attr("state")).equal(running)) ping_and_mark(node);
        }
        // Has to come before set_node_list, which stores a deep copy: ids added to the fresh nodes
        // afterwards would not reach it.
        carry_process_ids(previous, fresh);
        self.attr("set_node_list")(fresh);
        return result;
    });
}

// Declared without behaviour: overrides supply it.
void abstract(ClassBuilder& c, Fn fn) {
    // Read before fn is moved from in the next line.
    const std::string name = fn.name();
    c.method(std::move(fn), [](Args&) { return py::none(); });
    // The mark must be set before build(), because ABCMeta collects the abstract methods while the
    // class is created.
    c.namespace_dict()[py::str(name)] = global("abstractmethod")(c.namespace_dict()[py::str(name)]);
}

}  // namespace

py::object bind_node_manager(py::module_& m) {
    ClassBuilder c(m, "NodeManager", py::make_tuple(global("ABC")));
    c.method(Fn("__init__").arg("self").arg("region", "CloudRegion"), init);
    c.method(Fn("get_node_list").arg("self").returns("List[CloudNode]"), get_node_list);
    c.method(Fn("set_node_list").arg("self").arg("node_list", "List[CloudNode]"), set_node_list);
    c.method(Fn("set_node").arg("self").arg("node", "CloudNode"), set_node);
    c.method(Fn("find_node_by_instance_id").arg("self").arg("instance_id", "str").returns("Optional[CloudNode]"),
             find_by("instance_id"));
    c.method(Fn("find_node_by_uuid").arg("self").arg("uuid", "str").returns("Optional[CloudNode]"), find_by("uuid"));
    c.method(Fn("get_ready_node_next_in_line").arg("self").returns("Optional[CloudNode]"), get_ready_node_next_in_line);
    c.method(Fn("change_node_state")
                 .arg("self")
                 .arg("instance_id", "str")
                 .arg("node_state", "NodeState")
                 .arg("ready", py::bool_(false), "bool"),
             change_node_state);
    c.method(Fn("refresh_node").arg("self").arg("node", "CloudNode").returns("OPResult"), refresh_node);
    c.method(Fn("refresh_node_list").arg("self").returns("OPResult"), refresh_node_list);
    abstract(c, launch_node_fn());
    abstract(c, list_instances_fn());
    abstract(c, start_node_fn());
    abstract(c, stop_node_fn());
    abstract(c, terminate_node_fn());
    abstract(c, list_instance_templates_fn());
    abstract(c, list_instance_types_fn());
    return c.build();
}

py::object bind_key_pair_manager(py::module_& m) {
    ClassBuilder c(m, "CloudKeyPairManager", py::make_tuple(global("ABC")));
    abstract(c, create_key_pair_fn());
    abstract(c, delete_key_pair_fn());
    return c.build();
}

}  // namespace hlv::compute_node
