"""Service restart and replication, against the loopback worker."""
import logging
from pathlib import Path

import pytest

from halvoracore import core_settings
from halvoracore.core_types import OPResult
from halvoracore.node_files import InstanceFilesManager

from .conftest import make_node

KEY = "-----BEGIN RSA PRIVATE KEY-----\nMIIEsecretKEYtext\n-----END RSA PRIVATE KEY-----\n"
NOT_SENT = ("The source Worker's key is only sent over a verified secure (wss) connection. "
            "Replication aborted.")


@pytest.fixture
def instances(tmp_path, monkeypatch):
    path = tmp_path / "instances"
    monkeypatch.setattr(core_settings.CoreConf, "get_instances_dir", lambda self: str(path))
    return path


@pytest.fixture
def source(region, instances):
    node = make_node(region, 443, instance_id="i-src", uuid="u-src", address="10.1.2.3")
    node.name = "source-worker"
    key_file = Path(InstanceFilesManager()._get_key_pair_pem_instance_full_path(node.uuid))
    key_file.parent.mkdir(parents=True, exist_ok=True)
    key_file.write_text(KEY)
    return node


def test_restart_on_a_process_left_running(api, worker, node, settle):
    assert api.restart_node_svc(node).success
    settle()
    (target, request), = worker.requests_named("RestartNodeSvc")
    assert target != 0 and target in worker.processes and request["restart_reason_to_log"] is None
    assert worker.requests_named("KillProcess") == []
    worker.refuse("RestartNodeSvc", "cannot restart now")
    assert api.restart_node_svc(node, "upgrade").msg == "cannot restart now"
    assert worker.requests_named("RestartNodeSvc")[-1][1]["restart_reason_to_log"] == "upgrade"


def test_restart_without_a_process(api, worker, node, cloud, settle):
    worker.refuse("CreateProcess")
    with pytest.raises(AssertionError):
        api.restart_node_svc(node)
    assert worker.requests_named("RestartNodeSvc") == []


def test_replicate_sends_name_address_and_key(api, worker, node, source, settle):
    assert api.replicate_node(source, node).success
    settle()
    (target, request), = worker.requests_named("ReplicateNode")
    assert target != 0 and target in worker.processes
    assert (request["source_node_name"], request["source_node_dns"], request["source_node_pem_data"]) == \
        ("source-worker", "10.1.2.3", KEY)


def test_replicate_without_key_file(api, worker, node, source, instances):
    source.uuid = "u-other"
    result = api.replicate_node(source, node)
    assert (result.error, result.msg) == (True, "Unable to find source Worker pem data. Replication aborted.")
    assert worker.requests == []


def test_replicate_without_a_process_goes_to_process_zero(api, worker, node, source, settle):
    worker.refuse("CreateProcess")
    assert api.replicate_node(source, node).success
    settle()
    assert [p for p, _ in worker.requests_named("ReplicateNode")] == [0]


@pytest.mark.parametrize("address, port, bypass, sent", [
    ("worker.example.com", 443, False, True),
    ("worker.example.com", 443, True, False),
    ("worker.example.com", 80, False, False),
    ("worker.example.com", 50000, False, False),
    ("::1", 80, False, True),
    ("localhost", 50000, True, True),
])
def test_key_travels_only_over_verified_wss_or_to_this_machine(api, region, source, monkeypatch,
                                                               address, port, bypass, sent):
    from halvoracore.wire_protocol import SysCmd

    monkeypatch.setattr(SysCmd, "INTERNAL_PORT_RANGE_BEGIN", 50000)
    monkeypatch.setattr(type(api.core_settings), "network__bypass_ssl_verification", property(lambda s: bypass))
    calls = []
    monkeypatch.setattr(api, "create_process", lambda node: calls.append("create") or (None, 7, OPResult(success=True)))
    monkeypatch.setattr(api, "get_op_result", lambda **kw: calls.append(kw) or OPResult(success=True))
    result = api.replicate_node(source, make_node(region, port, address=address))
    if sent:
        assert result.success and calls[1]["process_id"] == 7
    else:
        assert (result.error, result.msg, calls) == (True, NOT_SENT, [])


@pytest.mark.parametrize("console, port, sent", [
    ("https://console.example:8443", 8443, True),
    ("http://console.example:8080", 8080, False),
])
def test_key_to_a_kubernetes_worker_travels_by_its_consoles_scheme(api, source, monkeypatch, console, port, sent):
    from halvoracore.cloud_model import K8sCloudNode, K8sRegion
    from halvoracore.console_records import K8sConfig

    monkeypatch.setattr(api, "create_process", lambda node: (None, 7, OPResult(success=True)))
    monkeypatch.setattr(api, "get_op_result", lambda **kw: OPResult(success=True))
    region = K8sRegion(k8s_config=K8sConfig(host_url=console))
    target = K8sCloudNode(region, "pod-1", None, "u-1", "w-1", console.split("//")[1], access_tokens=None, port=port)
    result = api.replicate_node(source, target)
    assert result.success if sent else (result.error, result.msg) == (True, NOT_SENT)


def test_key_never_logged(api, worker, node, source, settle, halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG)
    assert api.replicate_node(source, node).success
    settle()
    assert halvora_caplog.records
    for record in halvora_caplog.records:
        assert "secretKEY" not in record.getMessage() and "secretKEY" not in str(record.exc_text)
