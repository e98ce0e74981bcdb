"""The node list of one region: copies in and out, its lock, state marks, and
the refreshes that re-list the region and ping its running workers."""
import pytest

from halvoracore.cloud_model import CloudRegion, LocalCloudNode, NodeState
from halvoracore.core_types import OPResult

from .test_aws_client import RefusingLock

CLOUD_OPERATIONS = ["launch_node", "list_instances", "start_node", "stop_node", "terminate_node",
                    "list_instance_templates", "list_instance_types"]


def listed_manager_class(skip=()):
    """A node manager whose listing answers from a queue (an exception is raised)."""
    from halvoracore.compute_node import NodeManager

    def list_instances(self):
        answer = self.listings.pop(0)
        if isinstance(answer, Exception):
            raise answer
        return answer

    body = {name: (lambda self, *a, **k: None) for name in CLOUD_OPERATIONS if name not in skip}
    if "list_instances" not in skip:
        body["list_instances"] = list_instances
    return type("ListedManager", (NodeManager,), body)


@pytest.fixture
def region():
    return CloudRegion("local", "container", "Local container", "local")


@pytest.fixture
def manager(region):
    m = listed_manager_class()(region)
    m.listings = []
    return m


def node(region, instance_id, state=NodeState.RUNNING, **fields):
    record = LocalCloudNode(region=region, instance_id=instance_id, uuid="u-" + instance_id, name=instance_id,
                            dns_address="127.0.0.1", state=state)
    for name, value in fields.items():
        setattr(record, name, value)
    return record


class FakeSocket:
    """Stands in for the worker client: `answering` names the instances whose ping succeeds."""
    answering = set()
    made = []

    def __init__(self, node, process_id=None, client_timeout_sec=None):
        self.node = node
        FakeSocket.made.append((node.instance_id, process_id, client_timeout_sec))

    def api_get_op_result(self, request):
        assert type(request).__name__ == "PingRequest"
        return OPResult(success=self.node.instance_id in FakeSocket.answering)

    def refresh_system_stat(self):
        self.node.system_stat = {"seen": self.node.instance_id}


@pytest.fixture
def sockets(monkeypatch):
    import halvoracore.compute_node as cn

    monkeypatch.setattr(cn, "WebSocketClient", FakeSocket)
    FakeSocket.answering, FakeSocket.made = set(), []
    return FakeSocket


def ids(nodes):
    return [n.instance_id for n in nodes]


def test_abstract_bases_and_their_overrides(region):
    from halvoracore.compute_node import AWSNodeManager, CloudKeyPairManager, K8sNodeManager, NodeManager

    for cls in (NodeManager, CloudKeyPairManager):
        with pytest.raises(TypeError):
            cls() if cls is CloudKeyPairManager else cls(region)
    with pytest.raises(TypeError, match="terminate_node"):
        listed_manager_class(skip=["terminate_node"])(region)
    assert issubclass(AWSNodeManager, NodeManager) and issubclass(AWSNodeManager, CloudKeyPairManager)
    assert issubclass(K8sNodeManager, NodeManager) and not issubclass(K8sNodeManager, CloudKeyPairManager)
    assert AWSNodeManager.halvora_security_group_name == "halvora-security-group"


def test_a_new_list_is_empty(manager):
    assert manager.get_node_list() == []
    assert manager.find_node_by_instance_id("i-1") is None and manager.find_node_by_uuid("u-1") is None
    assert manager.get_ready_node_next_in_line() is None


def test_records_go_in_and_out_as_copies(manager, region):
    handed = node(region, "i-1")
    manager.set_node(handed)
    handed.name = "changed after set_node"
    manager.set_node_list([node(region, "i-1"), node(region, "i-2")])
    for record in (manager.get_node_list()[0], manager.find_node_by_instance_id("i-1"),
                   manager.find_node_by_uuid("u-i-1")):
        record.name = "changed by a caller"
    assert [n.name for n in manager.get_node_list()] == ["i-1", "i-2"]
    assert manager.find_node_by_uuid("u-i-2").instance_id == "i-2"


def test_set_node_replaces_in_place_or_appends(manager, region):
    manager.set_node_list([node(region, "i-1"), node(region, "i-2"), node(region, "i-3")])
    manager.set_node(node(region, "i-2", name="new"))
    manager.set_node(node(region, "i-4"))
    assert ids(manager.get_node_list()) == ["i-1", "i-2", "i-3", "i-4"]
    assert manager.get_node_list()[1].name == "new"


def test_repeated_instance_ids_reach_only_the_first(manager, region):
    manager.set_node_list([node(region, "i-1", name="a"), node(region, "i-1", name="b")])
    manager.set_node(node(region, "i-1", name="c"))
    manager.change_node_state("i-1", NodeState.STOPPING, True)
    first, second = manager.get_node_list()
    assert (first.name, first.state, first.ready) == ("c", NodeState.STOPPING, True)
    assert (second.name, second.state) == ("b", NodeState.RUNNING)
    assert manager.find_node_by_instance_id("i-1").name == "c"


def test_state_marks(manager, region):
    manager.set_node_list([node(region, "i-1", ready=True)])
    assert manager.change_node_state("i-9", NodeState.STOPPING) is None
    manager.change_node_state("i-1", NodeState.STARTING)
    [stored] = manager.get_node_list()
    assert (stored.state, stored.ready) == (NodeState.STARTING, False)


def test_the_next_ready_node_is_the_earliest_in_the_list(manager, region):
    manager.set_node_list([node(region, "i-1"), node(region, "i-2", ready=True), node(region, "i-3", ready=True)])
    assert manager.get_ready_node_next_in_line().instance_id == "i-2"


@pytest.mark.parametrize("call", [
    lambda m, n: m.get_node_list(), lambda m, n: m.set_node_list([n]), lambda m, n: m.set_node(n),
    lambda m, n: m.find_node_by_instance_id("i-1"), lambda m, n: m.find_node_by_uuid("u-i-1"),
    lambda m, n: m.get_ready_node_next_in_line(), lambda m, n: m.change_node_state("i-1", NodeState.STOPPING),
])
def test_a_held_list_lock_times_out(manager, region, call):
    lock = RefusingLock()
    manager._NodeManager__node_list_lock = lock
    with pytest.raises(TimeoutError) as raised:
        call(manager, node(region, "i-1"))
    assert raised.value.args == () and lock.timeouts == [3]


def test_refreshes_report_a_held_lock_as_their_error(manager, region, sockets):
    manager._NodeManager__node_list_lock = RefusingLock()
    manager.listings.append(([], OPResult(success=True)))
    for result, msg in ((manager.refresh_node_list(), "Error occurred while refreshing Worker list"),
                        (manager.refresh_node(node(region, "i-1")), "Error occurred while refreshing Worker")):
        assert result.error and result.msg.startswith(msg) and "TimeoutError" in result.msg


def test_refresh_pings_running_nodes_and_keeps_process_ids(manager, region, sockets):
    manager.set_node_list([node(region, "i-1", process_id_list=[3, 4]), node(region, "i-2", process_id_list=[]),
                           node(region, "gone", process_id_list=[9])])
    manager.change_node_state("i-1", NodeState.STARTING)
    listed = OPResult(success=True, msg="listed")
    sockets.answering = {"i-1"}
    manager.listings.append(([node(region, "i-1"), node(region, "i-2"), node(region, "i-3", NodeState.STOPPED),
                              node(region, "i-1")], listed))
    assert manager.refresh_node_list() is listed
    assert sockets.made == [("i-1", None, 2), ("i-2", None, 2), ("i-1", None, 2)]
    first, second, stopped, again = manager.get_node_list()
    assert (first.state, first.ready, first.system_stat, first.process_id_list) == (
        NodeState.RUNNING, True, {"seen": "i-1"}, [3, 4])
    assert again.process_id_list == [3, 4] and again.process_id_list is not first.process_id_list
    assert (second.ready, second.system_stat, second.process_id_list) == (False, None, [])
    assert (stopped.ready, stopped.process_id_list) == (False, [])


def test_refresh_keeps_the_list_when_the_listing_fails(manager, region, sockets):
    manager.set_node_list([node(region, "i-1")])
    refused = OPResult(error=True, msg="Could not list Workers")
    manager.listings += [(None, refused), RuntimeError("cloud is down")]
    assert manager.refresh_node_list() is refused
    result = manager.refresh_node_list()
    assert result.error and result.msg.startswith("Error occurred while refreshing Worker list")
    assert "cloud is down" in result.msg and result.details
    assert ids(manager.get_node_list()) == ["i-1"]
    manager.listings.append(([], refused))
    manager.refresh_node_list()
    assert manager.get_node_list() == []


def test_refresh_node_stores_a_copy_and_keeps_the_callers_record(manager, region, sockets):
    manager.set_node_list([node(region, "i-1")])
    failing = node(region, "i-2", ready=True)
    assert manager.refresh_node(failing).success
    answering = node(region, "i-3")
    sockets.answering = {"i-3"}
    manager.refresh_node(answering)
    assert (answering.ready, answering.system_stat) == (False, None)
    stored = manager.get_node_list()
    assert ids(stored) == ["i-1", "i-2", "i-3"]
    assert stored[1].ready is True and (stored[2].ready, stored[2].system_stat) == (True, {"seen": "i-3"})


def test_refresh_pings_the_loopback_worker_for_real(manager, region, monkeypatch):
    """A running node that answers is ready with the worker's statistics; one that
    does not answer stays as listed."""
    from halvoracore.core_types import CoreDef
    from halvoracore.wire_protocol import SysCmd
    from tests.fakes.worker_service import FakeWorker
    from tests.fakes.worker_wire import frame, free_port, response_json, result_footer

    worker = FakeWorker()
    try:
        port = 50000 + worker.process_id
        monkeypatch.setattr(SysCmd, "INTERNAL_PORT_RANGE_BEGIN", port)  # process 0 of this node is the fake
        monkeypatch.setattr(CoreDef, "RETRY_SEC_AFTER_CONNECTION_REFUSED", 0.01)
        stats = {"max_process_count": 8, "current_process_count": 3}
        worker.script.extend([[frame(")NO_BODY(", result_footer())],
                              [frame(response_json("GetSystemStat", system_stat=stats, node_version="2.0"),
                                     result_footer())]])
        up = node(region, "i-up", port=port)
        down = node(region, "i-down", dns_address="127.0.0.1", port=free_port())
        manager.listings.append(([up, down], OPResult(success=True)))
        assert manager.refresh_node_list().success
        first, second = manager.get_node_list()
        assert (first.ready, first.system_stat, first.version) == (True, stats, "2.0")
        assert (second.ready, second.system_stat) == (False, None)
    finally:
        worker.close()
