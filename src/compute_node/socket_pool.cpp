// CloudManager's pool of sockets of pre-created worker processes.
//
// The pool is one sequence in the order sockets were added; it is kept as a
// queue per node (each entry numbered in add order), so that taking a
// node's oldest socket costs the same for a pool of one and of thousands.
// A socket whose node uuid cannot be read or hashed is pooled all the same,
// among the strays: the walks compare it as the sequence would, so a take
// that would meet it before its node's oldest socket gives None, and a flush
// over it fails, both leaving the pool as it was.
// `node_socket_pool` shows and replaces the whole sequence.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "compute_node/support.hpp"

namespace hlv::compute_node {

namespace {

constexpr const char* kSlots = "_node_socket_slots";
constexpr const char* kStrays = "_node_socket_strays";
constexpr const char* kNumbers = "_node_socket_numbers";

py::dict slots(py::handle self) { return self.attr(kSlots); }
py::list strays(py::handle self) { return self.attr(kStrays); }

// The socket's node uuid as a queue key, or a null object.
py::object queue_key(py::handle socket) {
    try {
        py::object uuid = socket.attr("node").attr("uuid");
        py::hash(uuid);
        return uuid;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::object();
    }
}

// Whether a stray belongs to the node, by the sequence's own comparison,
// which raises for a socket without a node.
bool stray_belongs(py::handle entry, py::handle node_uuid) {
    py::object uuid = entry[py::int_(1)].attr("node").attr("uuid");
    py::object same = py::reinterpret_steal<py::object>(PyObject_RichCompare(uuid.ptr(), node_uuid.ptr(), Py_EQ));
    if (!same) throw py::error_already_set();
    return truthy(same);
}

void append(py::handle self, py::handle socket) {
    py::object number = import_attr("builtins", "next")(self.attr(kNumbers));
    py::object uuid = queue_key(socket);
    if (!uuid) {
        strays(self).append(py::make_tuple(number, socket));
        return;
    }
    py::dict queues = slots(self);
    py::object queue = queues.attr("get")(uuid);
    if (queue.is_none()) {
        queue = import_attr("collections", "deque")();
        queues[uuid] = queue;
    }
    queue.attr("append")(py::make_tuple(number, socket));
}

py::object pool_of(Args& a) {
    py::list entries(strays(a[0]).attr("copy")());
    for (py::handle queue : py::list(slots(a[0]).attr("values")())) entries.attr("extend")(queue);
    entries.attr("sort")(py::arg("key") = import_attr("operator", "itemgetter")(0));
    py::list sockets;
    for (py::handle entry : entries) sockets.append(entry[py::int_(1)]);
    return sockets;
}

py::object set_pool(Args& a) {
    py::object self = a[0];
    self.attr(kSlots) = py::dict();
    self.attr(kStrays) = py::list();
    self.attr(kNumbers) = import_attr("itertools", "count")();
    for (py::handle socket : a[1]) append(self, socket);
    return py::none();
}

py::object add_to_node_socket_pool(Args& a) {
    TimedLock held(a[0].attr("node_socket_pool_lock"));
    append(a[0], a[1]);
    return py::none();
}

// The oldest socket of the node: a stray added before the node's queue head
// is met first, and either is the match or ends the walk with an error.
py::object take_oldest(py::handle self, py::handle node_uuid) {
    py::dict queues = slots(self);
    py::object queue = queues.attr("get")(node_uuid);
    py::list lost = strays(self);
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(lost.size()); ++i) {
        py::object entry = lost[i];
        if (!queue.is_none() && entry[py::int_(0)] > queue[py::int_(0)][py::int_(0)]) break;
        if (stray_belongs(entry, node_uuid)) {
            lost.attr("pop")(i);
            return entry[py::int_(1)];
        }
    }
    if (queue.is_none()) return py::none();
    py::object entry = queue.attr("popleft")();
    if (py::len(queue) == 0) queues.attr("pop")(node_uuid);
    return entry[py::int_(1)];
}

py::object get_from_node_socket_pool(Args& a) {
    TimedLock held(a[0].attr("node_socket_pool_lock"));
    try {
        return take_oldest(a[0], a[1]);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::none();
    }
}

// The node's entries in add order, its strays among them; nothing changes
// until every stray has been compared.
py::object flush_node(py::handle self, py::handle node_uuid) {
    py::list entries, kept;
    for (py::handle entry : strays(self)) (stray_belongs(entry, node_uuid) ? entries : kept).append(entry);
    py::object queue = slots(self).attr("get")(node_uuid);
    if (!queue.is_none()) entries.attr("extend")(queue);
    entries.attr("sort")(py::arg("key") = import_attr("operator", "itemgetter")(0));
    py::list flushed;
    for (py::handle entry : entries) flushed.append(entry[py::int_(1)].attr("process_id"));
    slots(self).attr("pop")(node_uuid, py::none());
    self.attr(kStrays) = kept;
    return flushed;
}

py::object flush_node_socket_pool(Args& a) {
    py::object self = a[0], node_uuid = a[1];
    check(!node_uuid.is_none() || truthy(a[2]), "If no node_uuid is provided flush_all=True must be explicitly set");
    TimedLock held(self.attr("node_socket_pool_lock"));
    if (!truthy(a[2])) return flush_node(self, node_uuid);
    slots(self).attr("clear")();
    strays(self).attr("clear")();
    return py::list();
}

}  // namespace

void init_node_socket_pool(py::handle self) { self.attr("node_socket_pool") = py::list(); }

void add_node_socket_pool(ClassBuilder& c) {
    c.property("node_socket_pool", pool_of, set_pool);
    c.method(Fn("flush_node_socket_pool")
                 .arg("self")
                 .arg("node_uuid", "Optional[str]")
                 .arg("flush_all", py::bool_(false), "bool")
                 .returns("List[int]"),
             flush_node_socket_pool);
    c.method(Fn("add_to_node_socket_pool").arg("self").arg("node_socket", "WebSocketClient"), add_to_node_socket_pool);
    c.method(Fn("get_from_node_socket_pool").arg("self").arg("node_uuid", "str").returns("Optional[WebSocketClient]"),
             get_from_node_socket_pool);
}

}  // namespace hlv::compute_node
