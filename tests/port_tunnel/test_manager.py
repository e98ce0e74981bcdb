"""The tunnel manager: its tunnels, local ports and the known services of workers."""
import contextlib
import logging
import socket
import types

import pytest

from halvoracore import cloud_model as cm
from halvoracore.core_types import OPResult
from halvoracore.port_tunnel import TCPTunnel, TCPTunnelManager
from halvoracore.wire_messages import StartExtSvcResponse
from tests.fakes.stand_ins import set_neighbour


@contextlib.contextmanager
def listening(*ports):
    """Listeners on the given loopback ports, where they can be had."""
    socks = []
    for port in ports:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            s.listen()
        except OSError:
            s.close()
            continue
        socks.append(s)
    try:
        yield
    finally:
        for s in socks:
            s.close()


def quiet_tunnel(instance_id, svc_name, local_port=9000):
    return TCPTunnel(svc_name, instance_id, "w.example", "/k.pem", 1, local_port, keep_alive=False)


class WorkerAPI:
    """The worker API manager as the known services reach it: start requests and their replies."""

    def __init__(self):
        self.requests = []
        self.reply = None

    def get_response(self, request, node=None, process_id=None, **kw):
        self.requests.append((request, node, process_id))
        return self.reply or StartExtSvcResponse(port=request.port + 1, options={"token": "nb-token"},
                                                 op_result=OPResult(success=True))


@pytest.fixture
def worker_api(monkeypatch):
    return set_neighbour(monkeypatch, "halvoracore.node_api", "node_api_glbl", WorkerAPI())


@pytest.fixture
def aws_node():
    region = cm.CloudRegions.get_aws_regions()[0]
    return cm.AWSCloudNode(region, "i-aws", None, "node-uuid", "w1", "127.0.0.1")


def local_node():
    """The worker whose container this process runs in, as the manager asks it."""
    return types.SimpleNamespace(is_aws_ami=False, is_local_container=True, is_k8s=False, instance_id="local")


def k8s_node(port=443):
    region = cm.K8sRegion(cm.K8sConfig(host_url="https://eu.example.com")) if hasattr(cm, "K8sConfig") else None
    return cm.K8sCloudNode(region=region, instance_id="abc123", instance_type_def=None, uuid="u", name="w",
                           dns_address="eu.example.com", access_tokens=None, port=port)


def test_find_port():
    with listening(*range(5500, 5505)):
        assert TCPTunnelManager._find_port("mlflow") == 5505
    with pytest.raises(KeyError):
        TCPTunnelManager._find_port("jupyter")
    with listening(*range(9000, 9100)):
        with pytest.raises(ConnectionError, match="^Could not find a suitable local port in range 9000 - 9100$"):
            TCPTunnelManager._find_port("jupyter_lab")


@pytest.mark.parametrize("name, port", [("jupyter", 8888), ("JupyterLab", 8888), ("MLflow-server", 5000)])
def test_default_port(name, port):
    assert TCPTunnelManager.get_default_port(name) == port


def test_default_port_of_another_service():
    with pytest.raises(NotImplementedError, match="^Unknown service vscode$"):
        TCPTunnelManager.get_default_port("VSCode")


def test_port_use_and_services_listening():
    assert TCPTunnelManager._port_already_used(70000) is False
    with listening(4040, 8080):
        names = TCPTunnelManager.get_used_port_service_names()
        assert TCPTunnelManager._port_already_used(4040) is True
    assert names.index("sparkui") < names.index("vscode")


def test_tunnel_list_rules(halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    manager = TCPTunnelManager()
    first, second = quiet_tunnel("i-1", "mlflow", 5500), quiet_tunnel("i-1", "mlflow", 5501)
    other = quiet_tunnel("i-2", "mlflow", 5502)
    manager.port_tunnel_list.extend([first, second, other])
    node = types.SimpleNamespace(instance_id="i-1")
    assert manager._kill_existing_tunnel_for_singleton_svc(svc_name="mlflow", node=node) == 5501
    assert (first.start_disconnect, second.start_disconnect, other.start_disconnect) == (True, True, False)
    assert manager._kill_existing_tunnel_for_singleton_svc("vscode", node) == -1
    manager.remove_port_tunnel("i-1", "mlflow")
    assert manager.port_tunnel_list == [second, other]
    manager.disconnect_all_port_tunnels("i-2")
    assert other.start_disconnect and len(manager.port_tunnel_list) == 2
    manager.disconnect_all_port_tunnels()
    log = [r.getMessage() for r in halvora_caplog.records]
    assert log.count("Removed tcp tunnel for instance id: i-1") == 1
    assert log.count("Disconnecting tcp tunnel for mlflow") == 3


def test_self_starting_services_are_not_started(worker_api, aws_node):
    manager = TCPTunnelManager()
    assert manager.start_known_service("sparkui", aws_node) == (-1, None)
    manager.is_svc_connection_healthy = lambda **kw: (False, -1)
    assert manager.get_or_start_known_service("streamlit", aws_node) == (False, -1, None)
    assert worker_api.requests == []


def test_aws_singleton_takes_over_the_old_local_port(worker_api, aws_node, fake_ssh, monkeypatch):
    monkeypatch.setattr(TCPTunnel, "connect", lambda self: None)
    monkeypatch.setattr("halvoracore.node_files.InstanceFilesManager.get_certificate_full_paths",
                        lambda self, uuid: ("/w/srv_rootCA.pem", "/w/app_user.pem", f"/w/{uuid}/srv_aws.pem"))
    manager = TCPTunnelManager(dark_mode=False)
    old = quiet_tunnel("i-aws", "jupyter_lab", 9003)
    manager.port_tunnel_list.append(old)
    assert manager.start_known_service("jupyter_lab", aws_node) == (9003, {"token": "nb-token"})
    request, node, process_id = worker_api.requests[0]
    assert (request.svc_name, request.port, request.dark_mode, request.singleton_service_per_node) == (
        "jupyter_lab", 9003, False, True)
    assert (node, process_id) == (aws_node, 0)
    new = manager.port_tunnel_list[-1]
    assert old.start_disconnect and (new.local_port, new.remote_port, new.host_dns) == (9003, 9004, "127.0.0.1")
    assert new.key_path.endswith("srv_aws.pem") and new.keep_alive


def test_local_container_and_failures(worker_api):
    manager = TCPTunnelManager()
    node = local_node()
    assert manager.start_known_service("vscode", node) == (8080, {"token": "nb-token"})
    assert manager.port_tunnel_list == []
    worker_api.reply = StartExtSvcResponse(op_result=OPResult(error=True, msg="refused", details="no room"))
    with pytest.raises(ConnectionError) as caught:
        manager.start_known_service("vscode", node)
    assert str(caught.value) == "Could not connect Worker vscode endpoint.\nrefused\nno room"
    with pytest.raises(NotImplementedError, match="^Using external service on this type of Worker is not supported"):
        manager.start_known_service("vscode", types.SimpleNamespace(is_aws_ami=False, is_local_container=False,
                                                                    is_k8s=False))
    with pytest.raises(NotImplementedError):
        manager.stop_known_service("vscode", node)


def test_get_or_start(worker_api, clock, halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG)
    manager = TCPTunnelManager()
    node = local_node()
    answers = []
    manager.is_svc_connection_healthy = lambda **kw: answers.append(kw) or (True, 5500)
    assert manager.get_or_start_known_service("mlflow", node, url_suffix="x") == (True, 5500, None)
    assert worker_api.requests == [] and answers[0]["url_suffix"] == "x"

    assert manager.get_or_start_known_service("jupyter_lab", node) == (True, 5500, {"token": "nb-token"})
    assert len(worker_api.requests) == 1

    manager.is_svc_connection_healthy = lambda **kw: (False, 9000)
    started = clock.now
    assert manager.get_or_start_known_service("jupyter_lab", node) == (False, 9000, {"token": "nb-token"})
    assert 60 < clock.now - started <= 63 and set(clock.sleeps) == {3}
    assert not any("nb-token" in r.getMessage() for r in halvora_caplog.records)


def test_health_check_by_kind_of_worker(aws_node, http_service, monkeypatch, halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG)
    manager = TCPTunnelManager()
    assert manager.is_svc_connection_healthy("jupyter_lab", aws_node) == (False, -1)
    manager.port_tunnel_list.append(quiet_tunnel("i-aws", "jupyter_lab", http_service.port))
    assert manager.is_svc_connection_healthy("jupyter_lab", aws_node) == (True, http_service.port)
    assert manager.port_tunnel_list[0].healthy_connection is True

    local = local_node()
    assert manager.is_svc_connection_healthy("jupyter", local) == (False, -1)

    url = f"http://127.0.0.1:{http_service.port}/"
    monkeypatch.setattr(TCPTunnel, "generate_ext_svc_url", staticmethod(lambda **kw: url))
    node = k8s_node(port=8443)
    node.get_jwt_access_token = lambda *a: "worker-token"
    assert manager.is_svc_connection_healthy("jupyter_lab", node) == (True, 8443)
    assert "Authorization" not in http_service.handler.seen_headers[-1]
    assert manager.is_svc_connection_healthy(svc_name="mlflow", node=node, need_http_connection=False) == (True, 8443)
    assert http_service.handler.seen_headers[-1]["Authorization"] == "Bearer worker-token"

    def no_token(*a):
        raise AssertionError("k8s Worker manager does not have a token manager but was asked for a token")

    node.get_jwt_access_token = no_token
    assert manager.is_svc_connection_healthy("mlflow", node) == (False, -1)
    assert manager.is_svc_connection_healthy("mlflow", types.SimpleNamespace(
        is_aws_ami=False, is_local_container=False, is_k8s=False)) == (False, -1)
    assert not any("worker-token" in r.getMessage() for r in halvora_caplog.records)
