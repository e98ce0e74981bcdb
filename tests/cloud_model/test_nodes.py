"""Node states, the worker node record, its resource figures and the node kinds."""
import copy

import pytest

from halvoracore import cloud_model as cm

S = cm.NodeState
GB = 1073741824


@pytest.fixture
def aws_region():
    return cm.AWSRegion("us-east-1", "AWS US East (N. Virginia)", "AWS N. Virginia")


@pytest.fixture
def local_region():
    return cm.CloudRegion("local", "container", "Local container", "Container")


class FakeTokens:
    def __init__(self):
        self.asked = []

    def get_access_token(self, token_validity_sec=None):
        self.asked.append(token_validity_sec)
        return "jwt-token"


def aws_node(region, instance_id="i-1", state=S.UNKNOWN, type_name="m5.large", **extra):
    return cm.AWSCloudNode(region=region, instance_id=instance_id,
                           instance_type_def=cm.CloudInstances.find("AWS", type_name), uuid="u-1",
                           name="worker one", dns_address="ec2.example", state=state, **extra)


def k8s_node(instance_id="wn-1", state=S.UNKNOWN, tokens=None, **extra):
    region = cm.CloudRegion("k8s", "eu-west-1", "prod", "prod")
    return cm.K8sCloudNode(region=region, instance_id=instance_id, instance_type_def=None, uuid=instance_id,
                           name="pod", dns_address="console.example", access_tokens=tokens, state=state, **extra)


# ------------------------------------------------------------ node states

@pytest.mark.parametrize("lookup, value, member", [
    (S.from_value, "Running", S.RUNNING),
    (S.from_value, S.RUNNING, S.RUNNING),
    (S.from_value, "Provisioning", S.CAPACITY_NOT_AVAILABLE),
    (S.from_aws_value, "Shutting-down", S.SHUTTING_DOWN),
    (S.from_aws_value, None, S.CAPACITY_NOT_AVAILABLE),
    (S.from_k8s_value, "TERMINATING", S.SHUTTING_DOWN),
    (S.from_k8s_value, "CAPACITY_NOT_AVAILABLE", S.CAPACITY_NOT_AVAILABLE),
    (S.from_k8s_value, None, S.STARTING),
])
def test_state_lookups(lookup, value, member):
    assert lookup(value) is member


@pytest.mark.parametrize("lookup, value, message", [
    (S.from_value, "running", "state running is not a valid Worker state"),
    (S.from_value, None, "state None is not a valid Worker state"),
    (S.from_value, "RUNNING", "state RUNNING is not a valid Worker state"),
    (S.from_aws_value, "shutting-down", "AWS state shutting-down is not a valid Worker state"),
    (S.from_k8s_value, "STOPPED", "K8s state STOPPED is not a valid Worker state"),
])
def test_state_lookup_errors(lookup, value, message):
    with pytest.raises(ValueError) as raised:
        lookup(value)
    assert str(raised.value) == message


def test_state_texts():
    assert str(S.SHUTTING_DOWN) == "Shutting-down"
    assert S.SHUTTING_DOWN.display_title == "Shutting Down"
    assert str(S.CAPACITY_NOT_AVAILABLE) == "Provisioning"
    assert S.RUNNING == "Running" and S.RUNNING != "RUNNING"


# ------------------------------------------------------------ the record

PREDICATES = ["is_running", "is_inactive", "is_active", "is_terminated", "can_be_terminated", "can_start",
              "can_stop", "can_reboot", "can_reset"]
T, F = True, False


@pytest.mark.parametrize("state, expected", [
    (S.UNKNOWN, (F, F, F, F, T, F, F, F, F)),
    (S.PENDING, (F, F, T, F, T, F, F, F, F)),
    (S.STARTING, (F, F, T, F, T, F, F, F, F)),
    (S.RUNNING, (T, F, T, F, T, F, T, T, T)),
    (S.STOPPING, (F, T, F, F, T, F, F, F, F)),
    (S.SHUTTING_DOWN, (F, T, F, F, F, F, F, F, F)),
    (S.STOPPED, (F, T, F, F, T, T, F, F, F)),
    (S.TERMINATED, (F, T, F, T, F, F, F, F, F)),
    (S.CAPACITY_NOT_AVAILABLE, (F, F, F, F, T, F, F, F, F)),
    (S.FAILED, (F, F, F, F, T, F, F, F, F)),
])
def test_state_predicates(aws_region, state, expected):
    node = aws_node(aws_region, state=state)
    assert tuple(getattr(node, p) for p in PREDICATES) == expected


@pytest.mark.parametrize("state, can_reset", [(S.RUNNING, True), (S.STOPPED, False)])
def test_k8s_node_is_never_started_stopped_or_rebooted(state, can_reset):
    node = k8s_node(state=state)
    assert (node.can_start, node.can_stop, node.can_reboot, node.can_reset) == (False, False, False, can_reset)


def test_fresh_record(aws_region):
    node = cm.CloudNode(aws_region, "i-9", None, "u-9", "nine", "ec2.example")
    assert (node.port, node.state, node.ready, node.system_stat, node.version) == (443, S.UNKNOWN, False, None, None)
    assert node.process_id_list == []
    assert node.get_ready_description() == "Not Ready"
    assert node.to_dict() == {
        "region": aws_region.to_dict(), "instance_id": "i-9", "instance_type_cloud": "AWS",
        "instance_type_name": "m5.large", "uuid": "u-9", "name": "nine", "dns_address": "ec2.example",
        "state": "Unknown", "key_pair_name": None, "system_stat": None}
    with pytest.raises(NotImplementedError, match="^Child node class must implement free tier logic$"):
        node.is_free_tier


def test_dictionary_form_holds_the_statistics(aws_region):
    node = aws_node(aws_region, state=S.RUNNING, key_pair_name="kp")
    node.system_stat = {"FREE_MEMORY": 5}
    d = node.to_dict()
    assert list(d) == ["region", "instance_id", "instance_type_cloud", "instance_type_name", "uuid", "name",
                       "dns_address", "state", "key_pair_name", "system_stat"]
    assert (d["state"], d["key_pair_name"], d["instance_type_name"]) == ("Running", "kp", "m5.large")
    assert d["system_stat"] is node.system_stat


def test_text_forms(aws_region):
    node = aws_node(aws_region, state=S.SHUTTING_DOWN)
    assert str(node) == ("CloudNode : instance_id : i-1, region : AWS US East (N. Virginia), "
                         "instance_type_def: m5.large, state: Shutting-down")
    assert node.short_desc == "AWS N. Virginia worker one (i-1)"
    node.ready = True
    assert node.get_ready_description() == "Ready"


def test_equality_by_instance_id(aws_region, local_region):
    assert cm.LocalCloudNode(region=local_region, instance_id="i-1") == aws_node(aws_region)
    assert aws_node(aws_region, "i-1") != aws_node(aws_region, "i-2")
    assert aws_node(aws_region) != "i-1"
    with pytest.raises(TypeError):
        hash(aws_node(aws_region))


@pytest.mark.parametrize("address, local", [
    ("localhost", True), ("127.0.0.1", True), ("10.0.3.7", True), ("172.16.5.1", True), ("192.168.1.5", True),
    ("10.1.2.3", False), ("172.17.0.2", False), ("LOCALHOST", False), ("ec2.example", False),
])
def test_has_local_dns(aws_region, address, local):
    node = aws_node(aws_region)
    node.dns_address = address
    assert node.has_local_dns() is local


def test_process_id_lists_are_own(aws_region):
    first, second = aws_node(aws_region), aws_node(aws_region)
    first.process_id_list.append(7)
    assert second.process_id_list == []


def test_deep_copy_is_a_whole_value(aws_region):
    node = aws_node(aws_region, state=S.RUNNING)
    node.system_stat = {"PROCESS_MEMORY_LIST": [{"process_id": 1, "used_memory": 10}]}
    clone = copy.deepcopy(node)
    assert clone == node and type(clone) is cm.AWSCloudNode
    assert clone.system_stat == node.system_stat and clone.system_stat is not node.system_stat


# ------------------------------------------------------------ resource figures

FIGURES = ["processes_count", "max_process_count", "free_process_count", "free_mem_bytes", "free_mem_gb",
           "free_mem_percentage", "disk_total", "disk_free", "disk_free_percentage"]


@pytest.mark.parametrize("stats", [None, {}])
def test_figures_without_statistics(aws_region, stats):
    node = aws_node(aws_region)
    node.system_stat = stats
    assert [getattr(node, f) for f in FIGURES] == [None] * len(FIGURES)
    assert node.get_process_stat(1) == (None, None)
    assert (node.total_mem_gb, node.cpu_cores, node.gpu_cores) == (8.0, 2.0, 0.0)


def node_with(region, stats, type_name="m5.large"):
    node = aws_node(region, type_name=type_name)
    node.system_stat = stats
    return node


def test_process_figures(aws_region):
    processes = [{"process_id": 1, "used_memory": 100}, {"process_id": "7", "used_memory": 5},
                 {"process_id": 7, "used_memory": 12.7}, {"process_id": 7, "used_memory": 99},
                 {"process_id": 3}]
    node = node_with(aws_region, {"PROCESS_MEMORY_LIST": processes, "MAX_PROCESS_COUNT": "0"})
    assert (node.processes_count, node.max_process_count, node.free_process_count) == (5, 0, -5)
    assert node.get_process_stat(7) == (7, 12)
    assert node.get_process_stat(3) == (3, None)
    assert node.get_process_stat(8) == (None, None)


def test_empty_process_list(aws_region):
    node = node_with(aws_region, {"PROCESS_MEMORY_LIST": [], "MAX_PROCESS_COUNT": 4})
    assert (node.processes_count, node.free_process_count) == (None, None)
    assert node.get_process_stat(1) == (None, None)


@pytest.mark.parametrize("free, free_gb, percentage", [
    (GB * 3 // 2, 1.5, 19.0),
    (GB // 4, 0.2, 2.0),
    (0, None, None),
    ("", None, None),
])
def test_memory_figures(aws_region, free, free_gb, percentage):
    node = node_with(aws_region, {"FREE_MEMORY": free})
    assert node.free_mem_gb == free_gb
    assert node.free_mem_percentage == percentage
    assert (node.free_mem_bytes is None) is (free_gb is None)


def test_free_memory_percentage_rounds_half_to_even(aws_region):
    node = node_with(aws_region, {"FREE_MEMORY": GB * 3 // 2})
    node.instance_type_def = cm.CloudInstanceTypeDef.get_empty_aws()
    node.instance_type_def.memory_gb = 16.0
    assert node.free_mem_percentage == 9.0
    node.instance_type_def.memory_gb = 60.0  # 150 / 60 = 2.5
    assert node.free_mem_percentage == 2.0


def test_placeholder_type_gives_no_percentage(aws_region):
    node = cm.CloudNode(aws_region, "i-9", None, "u", "n", "d")
    node.system_stat = {"FREE_MEMORY": GB}
    assert (node.total_mem_gb, node.cpu_cores, node.gpu_cores) == (0.0, 0.0, 0.0)
    assert node.free_mem_percentage is None


@pytest.mark.parametrize("total, free, expected", [
    (1000, 250, 25.0),
    (3, 1, 33.333333333333336),
    ("1000", "500", 50.0),
    (0, 10, None),
])
def test_disk_figures(aws_region, total, free, expected):
    node = node_with(aws_region, {"DISK_TOTAL": total, "DISK_FREE": free})
    assert node.disk_free_percentage == expected
    assert node.disk_total == (int(total) or None)


@pytest.mark.parametrize("value", ["12.5", "abc", [1]])
def test_unreadable_statistic_reaches_the_caller(aws_region, value):
    with pytest.raises((ValueError, TypeError)):
        node_with(aws_region, {"FREE_MEMORY": value}).free_mem_bytes


def test_gpu_figure_is_a_float(aws_region):
    node = aws_node(aws_region, type_name="g4dn.xlarge")
    node.instance_type_def = copy.copy(node.instance_type_def)
    node.instance_type_def.gpu_cores, node.instance_type_def.cpu_cores = 1, 4
    assert (node.gpu_cores, type(node.gpu_cores), node.cpu_cores, type(node.cpu_cores)) == (1.0, float, 4, int)


# ------------------------------------------------------------ node kinds

def test_local_node_from_the_environment(monkeypatch, local_region):
    monkeypatch.setenv("K8S_WORKER_NODE_INSTANCE_ID", "wn-42")
    node = cm.LocalCloudNode(region=local_region)
    assert (node.instance_id, node.uuid, node.name, node.dns_address) == ("wn-42", "localhost", "localhost",
                                                                          "localhost")
    assert (node.port, node.use_proxy, node.state) == (50000, False, S.UNKNOWN)
    assert node.instance_type_def is cm.CloudInstances.find("local", "local.container")
    assert node.region is local_region
    assert (node.is_local_container, node.is_aws_ami, node.is_free_tier) == (True, False, False)
    assert (node.instance_profile_name, node.key_pair_name) == (None, None)


def test_local_node_instance_id(monkeypatch, local_region):
    monkeypatch.delenv("K8S_WORKER_NODE_INSTANCE_ID", raising=False)
    assert cm.LocalCloudNode(region=local_region).instance_id == "localhost"
    assert cm.LocalCloudNode(region=local_region, instance_id="").instance_id == ""


@pytest.mark.parametrize("use_proxy, port, expected", [
    (True, 8080, 8080), (True, None, 80), (False, 8080, 50000), (False, None, 50000)])
def test_local_node_port(local_region, use_proxy, port, expected):
    extra = {} if port is None else {"port": port}
    assert cm.LocalCloudNode(region=local_region, use_proxy=use_proxy, **extra).port == expected


def test_local_node_without_region_asks_the_registry(monkeypatch):
    found = cm.CloudRegion("local", "container", "l", "s")
    asked = []

    def find(cloud, region_name):
        asked.append((cloud, region_name))
        return found

    monkeypatch.setattr(cm.CloudRegions, "find", staticmethod(find))
    assert cm.LocalCloudNode().region is found
    assert asked == [("local", "container")]


def test_local_node_figures_come_from_statistics(local_region):
    node = cm.LocalCloudNode(region=local_region)
    assert (node.total_mem_bytes, node.total_mem_gb, node.cpu_cores, node.gpu_cores) == (None, None, None, 0.0)
    node.system_stat = {"TOTAL_MEMORY": 16 * GB, "CPU_CORES": 8, "FREE_MEMORY": 4 * GB}
    assert (node.total_mem_bytes, node.total_mem_gb, node.cpu_cores) == (16 * GB, 16.0, 8)
    assert node.free_mem_percentage == 25.0
    node.system_stat = {"TOTAL_MEMORY": str(8 * GB)}
    assert (node.total_mem_bytes, node.total_mem_gb) == (8 * GB, 8.0)


@pytest.mark.parametrize("total, gb", [
    (1000000000, 0.93), (GB // 8, 0.12), (GB * 3 // 8, 0.38), (0, None)])
def test_local_node_total_memory(local_region, total, gb):
    node = cm.LocalCloudNode(region=local_region)
    node.system_stat = {"TOTAL_MEMORY": total}
    assert node.total_mem_gb == gb


def test_local_node_is_k8s_follows_the_environment(monkeypatch, local_region):
    monkeypatch.delenv("KUBERNETES_SERVICE_HOST", raising=False)
    node = cm.LocalCloudNode(region=local_region, state=S.STOPPED)
    assert node.is_k8s is False and node.can_start is True
    monkeypatch.setenv("KUBERNETES_SERVICE_HOST", "")
    assert node.is_k8s is True and node.can_start is False
    assert node.get_jwt_access_token() is None


def test_aws_node(aws_region):
    assert aws_node(aws_region, type_name="t3.micro").is_free_tier is True
    node = aws_node(aws_region)
    assert (node.is_free_tier, node.port, node.is_aws_ami, node.is_k8s, node.is_local_container) == (
        False, 443, True, False, False)


@pytest.mark.parametrize("region", [cm.CloudRegion("aws", "us-east-1", "l", "s"),
                                    cm.CloudRegion("k8s", "eu-west-1", "l", "s")])
def test_aws_node_refuses_other_regions(region):
    with pytest.raises(AssertionError) as raised:
        aws_node(region)
    assert raised.value.args == ()


def test_k8s_node():
    tokens = FakeTokens()
    node = k8s_node(tokens=tokens, port=80)
    assert node.port == 80 and node.access_tokens is tokens
    assert (node.is_free_tier, node.is_k8s, node.is_local_container, node.is_aws_ami) == (False, True, False, False)
    assert node.to_dict()["instance_type_cloud"] == "AWS"
    assert node.to_dict()["instance_type_name"] == "m5.large"
    assert node.get_jwt_access_token(120) == "jwt-token"
    assert node.get_jwt_access_token() == "jwt-token"
    assert tokens.asked == [120, None]
    assert "access_tokens" not in node.to_dict()


def test_k8s_node_without_token_manager():
    with pytest.raises(AssertionError, match="^k8s Worker manager does not have a token manager but was asked "
                                             "for a token$"):
        k8s_node().get_jwt_access_token()


def test_local_node_defaults_read_from_the_function():
    init = cm.LocalCloudNode.__init__
    assert init.__defaults__ == (None, None, None, "localhost", "localhost", "localhost", 80, S.UNKNOWN, False,
                                 None, None)
    assert init.__kwdefaults__ is None
