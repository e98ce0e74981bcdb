// CloudManager's pool of sockets of pre-created worker processes.
//
// The pool is one sequence in the order sockets were added; it is kept as a
// queue per node (each entry numbered in add order), so that taking a
// node's oldest socket costs the same for a pool of one and of thousands.
// `node_socket_pool` shows and replaces the whole sequence.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "compute_node/support.hpp"

namespace hlv::compute_node {

namespace {

constexpr const char* kSlots = "_node_socket_slots";
constexpr const char* kNumbers = "_node_socket_numbers";

py::dict slots(py::handle self) { return self.attr(kSlots); }

void append(py::handle self, py::handle socket) {
    py::object uuid = socket.attr("node").attr("uuid");
    py::dict queues = slots(self);
    py::object queue = queues.attr("get")(uuid);
    if (queue.is_none()) {
        queue = import_attr("collections", "deque")();
        queues[uuid] = queue;
    }
    queue.attr("append")(py::make_tuple(import_attr("builtins", "next")(self.attr(kNumbers)), socket));
}

py::object pool_of(Args& a) {
    py::list entries;
    for (py::handle queue : py::list(slots(a[0]).attr("values")())) entries.attr("extend")(queue);
    entries.attr("sort")(py::arg("key") = import_attr("operator", "itemgetter")(0));
    py::list sockets;
    for (py::handle entry : entries) sockets.append(entry[py::int_(1)]);
    return sockets;
}

py::object set_pool(Args& a) {
    py::object self = a[0];
    self.attr(kSlots) = py::dict();
    self.attr(kNumbers) = import_attr("itertools", "count")();
    for (py::handle socket : a[1]) append(self, socket);
    return py::none();
}

py::object add_to_node_socket_pool(Args& a) {
    TimedLock held(a[0].attr("node_socket_pool_lock"));
    append(a[0], a[1]);
    return py::none();
}

py::object get_from_node_socket_pool(Args& a) {
    TimedLock held(a[0].attr("node_socket_pool_lock"));
    py::dict queues = slots(a[0]);
    py::object queue = queues.attr("get")(a[1]);
    if (queue.is_none()) return py::none();
    py::object entry = queue.attr("popleft")();
    if (py::len(queue) == 0) queues.attr("pop")(a[1]);
    return entry[py::int_(1)];
}

py::object flush_node_socket_pool(Args& a) {
    py::object self = a[0], node_uuid = a[1];
    check(!node_uuid.is_none() || truthy(a[2]), "If no node_uuid is provided flush_all=True must be explicitly set");
    TimedLock held(self.attr("node_socket_pool_lock"));
    py::list flushed;
    if (truthy(a[2])) {
        slots(self).attr("clear")();
        return flushed;
    }
    py::object queue = slots(self).attr("get")(node_uuid);
    if (queue.is_none()) return flushed;
    for (py::handle entry : queue) flushed.append(entry[py::int_(1)].attr("process_id"));
    slots(self).attr("pop")(node_uuid);
    return flushed;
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
