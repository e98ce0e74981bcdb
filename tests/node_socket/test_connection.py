"""Endpoint address, handshake header, TLS options and proxy per kind of worker."""
import ssl
import time
from types import SimpleNamespace

import pytest
import websocket

from halvoracore.cloud_model import CloudNode, K8sCloudNode, LocalCloudNode
from halvoracore.node_socket import WebSocketClient

TOKEN = "tok-SECRET-123"


class Tokens:
    def __init__(self, token):
        self.token = token

    def get_token(self, *args, **kwargs):
        return self.token


def settings(bypass=False, proxy=False, user=None, pwd=None):
    return SimpleNamespace(network__bypass_ssl_verification=bypass, proxy_enabled=proxy,
                           network__proxy_host="proxy.example", network__proxy_port="3128",
                           network__proxy_user=user, network__proxy_pwd=pwd)


@pytest.fixture
def opened(monkeypatch):
    """The arguments of every connection the client opens, without a network."""
    calls = []

    class Opened:
        handshake_response = None

        def __init__(self, **made):
            self.made = made

        def settimeout(self, seconds):
            pass

        def connect(self, url, **options):
            calls.append((url, {**self.made, **options}))

    monkeypatch.setattr(websocket, "WebSocket", Opened)
    return calls


def plain_node(region, port, address="127.0.0.1", kind=CloudNode):
    return kind(region, "i-1", None, "u-1", "w-1", address, port=port)


def k8s_node(region, token, port=443):
    node = K8sCloudNode(region, "pod-7", None, "u-1", "w-1", "10.0.0.5", access_tokens=None, port=port)
    node.get_jwt_access_token = lambda *a, **k: token
    return node


def test_new_client_fields(region):
    node = LocalCloudNode(region=region, dns_address="127.0.0.1", port=80)
    c = WebSocketClient(node)
    assert (c.process_id, c.os_pid, c.client_timeout_sec, c.webs, c.ping_last_result_sec) == (0, -1, None, None, -1.0)
    assert len(c.uuid) == 36 and c._certifi_cert_loc.endswith(".pem")
    assert not c.multi_part_app_to_node and c.multi_part_node_to_app_receive_handler is None


@pytest.mark.parametrize("port, process_id, timeout, url, want_timeout", [
    (80, 2, None, "ws://127.0.0.1:80/w2/", 7200),
    (50000, 3, 0, "ws://127.0.0.1:50003/w3/", 7200),
    (443, None, 2, "wss://127.0.0.1:443/w0/", 2),
    (8443, 0, None, "wss://127.0.0.1:8443/w0/", 7200),
])
def test_scheme_port_path_and_timeout(opened, region, port, process_id, timeout, url, want_timeout):
    node = plain_node(region, port)
    WebSocketClient(node, process_id=process_id, client_timeout_sec=timeout).connect()
    assert opened[0][0] == url
    assert opened[0][1]["timeout"] == want_timeout and opened[0][1]["header"] == []


@pytest.mark.parametrize("token, header", [(TOKEN, ["Authorization: Bearer " + TOKEN]), (None, []), ("", ["Authorization: Bearer "])])
def test_kubernetes_worker_path_and_bearer_line(opened, region, token, header):
    WebSocketClient(k8s_node(region, token), process_id=2).connect()
    url, kwargs = opened[0]
    assert url == "wss://10.0.0.5:443/wn/pod-7/w2/"
    assert kwargs["header"] == header


@pytest.mark.parametrize("console, port, url", [
    ("http://127.0.0.1", 80, "ws://127.0.0.1:80/wn/pod-7/w2/"),
    ("https://console.example", 443, "wss://console.example:443/wn/pod-7/w2/"),
    ("console.example", 80, "ws://console.example:80/wn/pod-7/w2/"),
    ("http://127.0.0.1:8080", 8080, "ws://127.0.0.1:8080/wn/pod-7/w2/"),
    ("https://console.example:8443/", 8443, "wss://console.example:8443/wn/pod-7/w2/"),
    ("http://[::1]:8080", 8080, "ws://[::1]:8080/wn/pod-7/w2/"),
])
def test_a_worker_of_a_kubernetes_region_is_reached_at_its_consoles_address(opened, console, port, url):
    """The console's scheme and host, the node's port: the console client gives the node both the
    address and the port of its console."""
    from halvoracore.cloud_model import K8sRegion
    from halvoracore.console_records import K8sConfig

    config = K8sConfig(host_url=console)
    node = K8sCloudNode(K8sRegion(k8s_config=config), "pod-7", None, "u-1", "w-1", config.host_dns,
                        access_tokens=None, port=port)
    node.get_jwt_access_token = lambda *a, **k: TOKEN
    WebSocketClient(node, process_id=2).connect()
    assert opened[0][0] == url


def test_tls_options_follow_certifi_and_bypass(opened, region):
    node = plain_node(region, 443)
    c = WebSocketClient(node)
    c.connect()
    c.core_settings = settings(bypass=True)
    c.connect()
    assert opened[0][1]["sslopt"] == {"ca_certs": c._certifi_cert_loc}
    assert opened[1][1]["sslopt"] == {"ca_certs": c._certifi_cert_loc, "cert_reqs": ssl.CERT_NONE,
                                      "check_hostname": False}


@pytest.mark.parametrize("address, user, pwd, proxied, auth", [
    ("192.168.1.4", "bob", "pw", False, None),
    ("203.0.113.9", "bob", "", True, ("bob", "")),
    ("203.0.113.9", "", "pw", True, None),
])
def test_proxy_only_for_public_addresses(opened, region, address, user, pwd, proxied, auth):
    node = plain_node(region, 80, address)
    c = WebSocketClient(node)
    c.core_settings = settings(proxy=True, user=user, pwd=pwd)
    c.connect()
    kwargs = opened[0][1]
    assert ("http_proxy_host" in kwargs) is proxied
    assert kwargs.get("http_proxy_auth") == auth


def test_aws_image_worker_refused_before_any_network(opened, region):
    aws_kind = type("AWSLike", (CloudNode,), {"is_aws_ami": property(lambda self: True)})
    aws = plain_node(region, 443, kind=aws_kind)
    c = WebSocketClient(aws)
    with pytest.raises(NotImplementedError):
        c.connect()
    assert opened == [] and c.webs is None


def test_connect_without_node_fails_and_drops_the_old_connection(opened, region):
    c = WebSocketClient(plain_node(region, 80))
    c.connect()
    c.node = None
    with pytest.raises(AssertionError):
        c.connect()
    assert c.webs is None and len(opened) == 1


def test_certifi_missing_logs_once_per_client(monkeypatch, region, halvora_caplog):
    import sys

    monkeypatch.setitem(sys.modules, "certifi", None)
    c = WebSocketClient(LocalCloudNode(region=region, dns_address="127.0.0.1", port=80))
    assert c._certifi_cert_loc is None
    assert [r.getMessage() for r in halvora_caplog.records] == ["Could not load certifi library"]


def test_connect_disconnect_reconnect_against_worker(client, worker):
    client.connect()
    first = client.webs
    client.connect()
    assert client.webs is not first and client.webs.connected
    client.disconnect()
    client.disconnect()
    assert not client.webs.connected
    # The server notes a connection's path on its own thread.
    deadline = time.monotonic() + 5
    while len(worker.paths) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert worker.paths[-1] == f"/w{worker.process_id}/"


def test_token_never_reaches_logs_or_errors(region, halvora_caplog, fast_retries):
    import logging

    from halvoracore.wire_messages import GetSystemStatRequest

    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core.websocket")
    from fakes.worker_wire import free_port

    c = WebSocketClient(k8s_node(region, TOKEN, port=free_port()), client_timeout_sec=2)
    c.node.dns_address = "127.0.0.1"
    result = c.api_get_op_result(GetSystemStatRequest())
    assert result.error
    text = halvora_caplog.text + result.msgs + repr(vars(c))
    assert TOKEN not in text
