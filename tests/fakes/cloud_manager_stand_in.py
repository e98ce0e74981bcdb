"""A stand-in for `compute_node`'s `cloud_manager_glbl`, for the worker API
manager's tests while (or where) the real cloud side is not wanted.

It keeps the socket pool and the node lists as the cloud manager does:
one pool for all nodes, taken from by node uuid; per region a list of deep
copies keyed by instance id; each under a plain lock taken with a time-out.
Cloud operations are recorded in `calls` and answer what a test sets.
"""
import contextlib
import copy
import sys
import threading
import types

from halvoracore.core_types import OPResult


class CloudManagerStandIn:
    def __init__(self, lock_timeout=3.0):
        self.lock_timeout = lock_timeout
        self.node_socket_pool = []
        self.node_socket_pool_lock = threading.Lock()
        self.node_list_lock = threading.Lock()
        self.calls = []              # (operation, kwargs) of each cloud operation
        self.lists = {}              # region hash key -> stored nodes
        self.on_refresh = None       # called with the region at each refresh_node_list
        self.launch_answer = (None, OPResult(error=True, msg="no launch answer set"))
        self.dry_run_answer = OPResult(success=True)
        self.terminate_answer = OPResult(success=True)
        self.templates = []

    @contextlib.contextmanager
    def _locked(self, lock):
        if not lock.acquire(timeout=self.lock_timeout):
            raise TimeoutError()
        try:
            yield
        finally:
            lock.release()

    # The pool of pre-created processes.
    def add_to_node_socket_pool(self, node_socket):
        with self._locked(self.node_socket_pool_lock):
            self.node_socket_pool.append(node_socket)

    def get_from_node_socket_pool(self, node_uuid):
        with self._locked(self.node_socket_pool_lock):
            for at, socket in enumerate(self.node_socket_pool):
                if socket.node.uuid == node_uuid:
                    self.node_socket_pool = self.node_socket_pool[:at] + self.node_socket_pool[at + 1:]
                    return socket
            return None

    # Node lists, one per region.
    def get_node_list(self, region):
        with self._locked(self.node_list_lock):
            return copy.deepcopy(self.lists.get(region.hash_key, []))

    def set_node(self, node):
        stored = copy.deepcopy(node)
        with self._locked(self.node_list_lock):
            nodes = self.lists.setdefault(node.region.hash_key, [])
            for at, old in enumerate(nodes):
                if old.instance_id == stored.instance_id:
                    nodes[at] = stored
                    return
            nodes.append(stored)

    def find_node_by_instance_id(self, instance_id, region):
        for node in self.get_node_list(region):
            if node.instance_id == instance_id:
                return node
        return None

    def refresh_node_list(self, region, auth=None, username=None):
        self.calls.append(("refresh_node_list", {"region": region, "auth": auth, "username": username}))
        if self.on_refresh is not None:
            self.on_refresh(region)
        return OPResult(success=True)

    # Cloud operations.
    def launch_node(self, **kwargs):
        self.calls.append(("launch_node", kwargs))
        return self.launch_answer

    def try_launching_node(self, **kwargs):
        self.calls.append(("try_launching_node", kwargs))
        return self.dry_run_answer

    def start_node(self, **kwargs):
        self.calls.append(("start_node", kwargs))

    def stop_node(self, **kwargs):
        self.calls.append(("stop_node", kwargs))

    def terminate_node(self, **kwargs):
        self.calls.append(("terminate_node", kwargs))
        return self.terminate_answer

    def list_current_instance_templates(self, region, auth=None, is_public=True):
        self.calls.append(("list_current_instance_templates", {"region": region, "auth": auth,
                                                               "is_public": is_public}))
        return list(self.templates), OPResult(success=True)

    def operations(self, name):
        """The keyword arguments of every call of one cloud operation."""
        return [kwargs for op, kwargs in self.calls if op == name]


def compute_node_module(cloud_manager):
    """A `halvoracore.compute_node` holding `cloud_manager` as its cloud_manager_glbl."""
    module = types.ModuleType("halvoracore.compute_node")
    module.cloud_manager_glbl = cloud_manager
    return module


def install(monkeypatch, cloud_manager=None):
    """Puts a stand-in compute_node into sys.modules for one test; returns its cloud manager."""
    cloud_manager = cloud_manager or CloudManagerStandIn()
    monkeypatch.setitem(sys.modules, "halvoracore.compute_node", compute_node_module(cloud_manager))
    return cloud_manager
