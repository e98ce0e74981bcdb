"""CloudManager: the node-manager cache, the node-list pass-throughs, launches
and dry runs, the states that start, stop and terminate leave, key pairs,
instance types and templates, and the socket pool."""
import types

import pytest

from halvoracore.cloud_model import (AWSCloudAuth, AWSRegion, CloudRegion, CpuByolMpSubscription,
                                     CpuPaygMpSubscription, GpuByolMpSubscription, GpuPaygMpSubscription,
                                     InstanceTemplate, InstanceTemplatePayType, K8sRegion, LocalCloudNode,
                                     MpSubscription, NodeState)
from halvoracore.core_types import OPResult, OPResultErrorCode

from .conftest import USER
from .test_aws_client import RefusingLock
from .test_node_list import listed_manager_class


@pytest.fixture
def cloud_manager(no_saved_accounts):
    from halvoracore.compute_node import CloudManager

    return CloudManager()


@pytest.fixture
def aws_region():
    return AWSRegion("eu-west-1", "Europe (Ireland)", "euw1")


def test_the_module_shares_one_facade():
    import halvoracore.compute_node as cn
    from halvoracore.compute_node import CloudManager, cloud_manager_glbl

    assert cn.cloud_manager_glbl is cloud_manager_glbl and isinstance(cloud_manager_glbl, CloudManager)
    assert CloudManager() is not cloud_manager_glbl


def test_a_cached_manager_serves_later_calls_whatever_their_credentials(cloud_manager, aws_region):
    first = cloud_manager._get_node_manager(aws_region, AWSCloudAuth("a", "b"), USER)
    again = cloud_manager._get_node_manager(AWSRegion("eu-west-1", "other name", "x"), AWSCloudAuth("c", "d"), "x")
    assert again is first and (first.auth.aws_access_key_id, first.username) == ("a", USER)
    assert cloud_manager.get_node_manager(aws_region) is first


def test_a_saved_account_supplies_credentials_and_user_together(cloud_manager, aws_region):
    saved = types.SimpleNamespace(cloud_auth=AWSCloudAuth("saved", "s"), user_name="saved-user")
    cloud_manager.cloud_profile_manager = types.SimpleNamespace(get_cloud_profile=lambda region: saved)
    built = cloud_manager._get_node_manager(aws_region, auth=AWSCloudAuth("given", "g"))
    assert (built.auth, built.username) == (saved.cloud_auth, "saved-user")


def test_an_aws_region_without_credentials_is_refused_and_not_cached(cloud_manager, aws_region):
    with pytest.raises(AssertionError):
        cloud_manager._get_node_manager(aws_region)
    built = cloud_manager._get_node_manager(aws_region, AWSCloudAuth("a", "b"), USER)
    assert cloud_manager._get_cached_node_manager(aws_region) is built


def test_regions_without_a_node_manager(cloud_manager):
    with pytest.raises(NotImplementedError, match="^Halvora AI Region local is not supported$"):
        cloud_manager.get_node_list(CloudRegion("local", "container", "Local container", "local"))
    with pytest.raises(AssertionError):
        cloud_manager._get_node_manager(CloudRegion("k8s", "cluster", "Cluster", "k8s"))
    assert cloud_manager._get_cached_node_manager(None) is None


def test_stateless_processes_cache_no_manager(cloud_manager, aws_region, monkeypatch):
    import halvoracore.compute_node as cn

    monkeypatch.setattr(cn, "run_context_glbl", types.SimpleNamespace(is_stateless=True))
    saved = types.SimpleNamespace(cloud_auth=AWSCloudAuth("saved", "s"), user_name="saved-user")
    cloud_manager.cloud_profile_manager = types.SimpleNamespace(get_cloud_profile=lambda region: saved)
    cloud_manager.set_node(LocalCloudNode(region=aws_region, instance_id="i-1", uuid="u-1", name="w",
                                          dns_address="h"))
    assert cloud_manager.get_node_list(aws_region) == []
    assert cloud_manager.get_node_manager(aws_region) is not cloud_manager.get_node_manager(aws_region)


class Recorder:
    """A node manager that records how the facade calls it."""

    def __init__(self, region, answers=None):
        self.manager = listed_manager_class()(region)
        self.calls = []
        self.answers = answers or {}
        for name in ("launch_node", "list_instances", "start_node", "stop_node", "terminate_node",
                     "list_instance_templates", "list_instance_types"):
            setattr(self.manager, name, self._recording(name))

    def _recording(self, name):
        def call(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            answer = self.answers.get(name)
            if isinstance(answer, Exception):
                raise answer
            return answer
        return call


@pytest.fixture
def recorder(cloud_manager, aws_region):
    rec = Recorder(aws_region)
    cloud_manager._cache_node_manager(aws_region, rec.manager)
    node = LocalCloudNode(region=aws_region, instance_id="i-1", uuid="u-1", name="w", dns_address="h",
                          state=NodeState.RUNNING)
    node.ready = True
    rec.manager.set_node_list([node])
    return rec


def cached_state(cloud_manager, region):
    [node] = cloud_manager.get_node_list(region)
    return node.state, node.ready


def test_node_list_pass_throughs(cloud_manager, aws_region, recorder):
    node = cloud_manager.find_node_by_instance_id("i-1", aws_region)
    assert node.uuid == "u-1" and cloud_manager.find_node_by_instance_id("i-9", aws_region) is None
    assert cloud_manager.find_node_by_uuid("u-1", aws_region).instance_id == "i-1"
    assert cloud_manager.get_ready_node_next_in_line(aws_region).instance_id == "i-1"
    node.name = "renamed"
    cloud_manager.set_node(node)
    assert cloud_manager.get_node_list(aws_region)[0].name == "renamed"
    assert recorder.calls == []


def test_launch_passes_everything_by_name_and_no_dry_run(cloud_manager, aws_region, recorder):
    recorder.answers["launch_node"] = ("node", OPResult(success=True))
    assert cloud_manager.launch_node(aws_region, "auth", "type", "config", "user", True, 15, "params")[0] == "node"
    assert recorder.calls == [("launch_node", (), dict(
        auth="auth", instance_type_def="type", instance_config="config", username="user",
        wait_until_cloud_provider_ready=True, auto_shut_down_minutes=15, additional_params="params"))]


@pytest.mark.parametrize("answer, same", [
    (OPResult(error=True, error_code=OPResultErrorCode.DRY_RUN_OPERATION), False),
    (OPResult(error=True, error_code=OPResultErrorCode.OPT_IN_REQUIRED), True),
    (OPResult(error=True, msg="You are not authorized"), True),
    (OPResult(success=True, msg="launched for real"), True),
])
def test_the_permission_check_turns_only_the_dry_run_answer_into_success(cloud_manager, aws_region, recorder,
                                                                          answer, same):
    recorder.answers["launch_node"] = (None, answer)
    result = cloud_manager.try_launching_node(aws_region, "auth", "type", "config")
    assert (result is answer) == same
    if not same:
        assert result.success and result.msg is None
    assert recorder.calls == [("launch_node", (), dict(
        auth="auth", instance_type_def="type", instance_config="config", username="dry_run", dry_run=True,
        wait_until_cloud_provider_ready=False))]


@pytest.mark.parametrize("call, operation, kwargs, state", [
    (lambda cm, r: cm.start_node(r, "auth", "i-1", reboot=True), "start_node",
     dict(instance_id="i-1", wait_until_cloud_provider_ready=False, reboot=True), NodeState.STARTING),
    (lambda cm, r: cm.stop_node(r, "auth", "i-1"), "stop_node", dict(instance_id="i-1"), NodeState.STOPPING),
    (lambda cm, r: cm.terminate_node(r, "auth", "i-1", "done"), "terminate_node",
     dict(instance_id="i-1", stop_reason="done"), NodeState.SHUTTING_DOWN),
])
def test_lifecycle_marks_the_cached_node(cloud_manager, aws_region, recorder, call, operation, kwargs, state):
    recorder.answers["terminate_node"] = OPResult(success=True)
    call(cloud_manager, aws_region)
    assert recorder.calls == [(operation, (), kwargs)]
    assert cached_state(cloud_manager, aws_region) == (state, False)


@pytest.mark.parametrize("call, answers", [
    (lambda cm, r: cm.start_node(r, "auth", "i-1"), {"start_node": RuntimeError("refused")}),
    (lambda cm, r: cm.stop_node(r, "auth", "i-1"), {"stop_node": RuntimeError("refused")}),
    (lambda cm, r: cm.terminate_node(r, "auth", "i-1"), {"terminate_node": OPResult(error=True, msg="no")}),
])
def test_a_refused_lifecycle_step_leaves_the_cached_state(cloud_manager, aws_region, recorder, call, answers):
    recorder.answers.update(answers)
    try:
        result = call(cloud_manager, aws_region)
        assert result is answers["terminate_node"]
    except RuntimeError:
        pass
    assert cached_state(cloud_manager, aws_region) == (NodeState.RUNNING, True)


def test_a_held_node_list_lock_fails_the_mark_after_the_request(cloud_manager, aws_region, recorder):
    recorder.manager._NodeManager__node_list_lock = RefusingLock()
    with pytest.raises(TimeoutError):
        cloud_manager.stop_node(aws_region, "auth", "i-1")
    assert [c[0] for c in recorder.calls] == ["stop_node"]


def test_kubernetes_regions_mark_states_without_asking_the_console(cloud_manager, k8s_region, console):
    manager = cloud_manager.get_node_manager(k8s_region)
    manager.set_node_list([LocalCloudNode(region=k8s_region, instance_id="w-1", uuid="w-1", name="w",
                                          dns_address="h", state=NodeState.RUNNING)])
    cloud_manager.stop_node(k8s_region, None, "w-1")
    assert cached_state(cloud_manager, k8s_region) == (NodeState.STOPPING, False)
    cloud_manager.start_node(k8s_region, None, "w-1")
    assert cached_state(cloud_manager, k8s_region) == (NodeState.STARTING, False)
    assert cloud_manager.try_launching_node(k8s_region, None, "type", "config").success
    assert [r for r in console.requests if "/console/api/" in r[1]] == []


@pytest.mark.parametrize("call, message", [
    (lambda cm, r: cm.create_key_pair(r, None, "kp", USER), "Creating key pair is only supported for Halvora AI regions"),
    (lambda cm, r: cm.delete_key_pair(r, None, "kp"), "Deleting key pair is only supported for Halvora AI regions"),
])
def test_key_pairs_are_refused_on_kubernetes(cloud_manager, k8s_region, console, call, message):
    with pytest.raises(AssertionError, match="^" + message + "$"):
        call(cloud_manager, k8s_region)
    assert console.requests == []


def test_aws_key_pairs_types_and_templates_through_the_facade(cloud_manager, ec2_endpoint, region, auth, ec2):
    material, result = cloud_manager.create_key_pair(region, auth, "kp-1", USER)
    assert result.success and material
    assert cloud_manager.delete_key_pair(region, auth, "kp-1") is None
    assert ec2.describe_key_pairs()["KeyPairs"] == []
    types_, result = cloud_manager.list_instance_types(region)
    assert types_ == [] and result.success
    manager = cloud_manager.get_node_manager(region)
    seen = []
    manager.list_instance_templates = lambda is_public=True: seen.append(is_public) or ([], OPResult(success=True))
    cloud_manager.list_current_instance_templates(region)
    assert seen == [True]


def template(is_gpu, pay_type, name):
    return InstanceTemplate(instance_template_id=name, region=None, is_gpu=is_gpu, product_pay_type=pay_type)


BYOL, PAYG, DEV = InstanceTemplatePayType.MP_BYOL, InstanceTemplatePayType.MP_PAYG, InstanceTemplatePayType.DEV


@pytest.mark.parametrize("templates, subscription, chosen", [
    ([template(False, BYOL, "cpu"), template(True, BYOL, "gpu-1"), template(True, BYOL, "gpu-2")],
     GpuByolMpSubscription(), "gpu-1"),
    ([template(True, PAYG, "gpu")], CpuPaygMpSubscription(), None),
    ([template(True, PAYG, "gpu"), template(False, PAYG, "cpu")], GpuPaygMpSubscription(), "gpu"),
    ([template(False, BYOL, "cpu")], CpuByolMpSubscription(), "cpu"),
    ([template(False, DEV, "dev"), template(True, DEV, "dev-gpu")], CpuPaygMpSubscription(), None),
    ([template(False, PAYG, "cpu")], type("OtherSubscription", (MpSubscription,), {
        "get_instance_template_pay_type": lambda self: PAYG, "get_processor_type_name": lambda self: "CPU"})(), None),
    ([], CpuPaygMpSubscription(), None),
])
def test_default_template_choice(cloud_manager, aws_region, recorder, templates, subscription, chosen):
    recorder.answers["list_instance_templates"] = (templates, OPResult(error=not templates))
    found = cloud_manager.get_default_instance_template(aws_region, "auth", subscription)
    assert (found.instance_template_id if found else None) == chosen
    assert recorder.calls == [("list_instance_templates", (), {"is_public": True})]


class Socket:
    def __init__(self, uuid, process_id):
        self.node = types.SimpleNamespace(uuid=uuid)
        self.process_id = process_id


def pool_of(cloud_manager, *names):
    """Sockets named like "A1": node A, process 1, added in order."""
    sockets = {n: Socket(n[0], int(n[1:])) for n in names}
    for n in names:
        cloud_manager.add_to_node_socket_pool(sockets[n])
    return sockets


def names_in(cloud_manager):
    return [s.node.uuid + str(s.process_id) for s in cloud_manager.node_socket_pool]


@pytest.mark.parametrize("pool, uuid, taken, left", [
    (["A1", "B1", "A2"], "B", "B1", ["A1", "A2"]),
    (["A1", "B1", "A2"], "A", "A1", ["B1", "A2"]),
    (["A1"], "C", None, ["A1"]),
    ([], "A", None, []),
])
def test_taking_the_oldest_socket_of_a_node(cloud_manager, pool, uuid, taken, left):
    sockets = pool_of(cloud_manager, *pool)
    assert cloud_manager.get_from_node_socket_pool(uuid) is sockets.get(taken)
    assert names_in(cloud_manager) == left


@pytest.mark.parametrize("pool, uuid, flush_all, flushed, left", [
    (["X1", "Y1", "X2"], "X", False, [1, 2], ["Y1"]),
    (["X1", "X2"], "X", False, [1, 2], []),
    ([], "X", False, [], []),
    (["X1", "Y1"], None, True, [], []),
    (["X1", "Y1"], "X", True, [], []),
])
def test_flushing_a_node(cloud_manager, pool, uuid, flush_all, flushed, left):
    pool_of(cloud_manager, *pool)
    assert cloud_manager.flush_node_socket_pool(uuid, flush_all=flush_all) == flushed
    assert names_in(cloud_manager) == left


def test_pool_rules(cloud_manager):
    with pytest.raises(AssertionError, match="^If no node_uuid is provided flush_all=True must be explicitly set$"):
        cloud_manager.flush_node_socket_pool(None)
    twice = Socket("A", 1)
    cloud_manager.add_to_node_socket_pool(twice)
    cloud_manager.add_to_node_socket_pool(twice)
    assert cloud_manager.get_from_node_socket_pool("A") is twice is cloud_manager.get_from_node_socket_pool("A")
    replaced = [Socket("B", 1), Socket("A", 2), Socket("B", 3)]
    cloud_manager.node_socket_pool = replaced
    assert cloud_manager.node_socket_pool == replaced
    assert cloud_manager.get_from_node_socket_pool("B") is replaced[0]


def test_a_socket_without_a_node_is_pooled_in_add_order(cloud_manager):
    sockets = pool_of(cloud_manager, "A1")
    stray = types.SimpleNamespace(node=None, process_id=9)
    cloud_manager.add_to_node_socket_pool(stray)
    sockets.update(pool_of(cloud_manager, "B1", "A2"))
    assert cloud_manager.node_socket_pool == [sockets["A1"], stray, sockets["B1"], sockets["A2"]]
    assert cloud_manager.get_from_node_socket_pool("A") is sockets["A1"]  # met before the stray
    pool = cloud_manager.node_socket_pool
    for uuid in ("A", "B", "C"):  # every walk now meets the stray first
        assert cloud_manager.get_from_node_socket_pool(uuid) is None and cloud_manager.node_socket_pool == pool
    with pytest.raises(AttributeError):
        cloud_manager.flush_node_socket_pool("B")
    assert cloud_manager.node_socket_pool == pool
    assert cloud_manager.flush_node_socket_pool("B", flush_all=True) == [] and cloud_manager.node_socket_pool == []


@pytest.mark.parametrize("call", [
    lambda cm: cm.add_to_node_socket_pool(Socket("A", 1)),
    lambda cm: cm.get_from_node_socket_pool("A"),
    lambda cm: cm.flush_node_socket_pool("A"),
])
def test_a_held_pool_lock_times_out(cloud_manager, call):
    cloud_manager.node_socket_pool_lock = lock = RefusingLock()
    with pytest.raises(TimeoutError) as raised:
        call(cloud_manager)
    assert raised.value.args == () and lock.timeouts == [3] and cloud_manager.node_socket_pool == []
