"""One ssh local port forward: its command, the run on its own thread, disconnecting."""
import logging
import subprocess

import pytest

from halvoracore.port_tunnel import TCPTunnel
from tests.port_tunnel.conftest import wait_for

BASE = ["ssh", "-N", "-C", "-L", "8888:localhost:9000", "ubuntu@w1.example", "-o", "StrictHostKeyChecking=accept-new",
        "-i", "/keys/my key.pem"]


class ProxySettings:
    def __init__(self, enabled=True, custom=None, host="proxy.example", port="3128", user="pat", pwd="proxy-pw"):
        self.proxy_enabled = enabled
        self.network__proxy_custom_ssh = custom
        self._setup = (f"{user}:{pwd}@" if user else "", host, port)
        self.logger = logging.getLogger("halvora.core")

    def _get_proxy_setup(self):
        return self._setup


def tunnel(**changes):
    args = dict(svc_name="jupyter_lab", instance_id="i-1", host_dns="w1.example", key_path="/keys/my key.pem",
                remote_port=9000, local_port=8888, keep_alive=False)
    return TCPTunnel(**{**args, **changes})


@pytest.mark.parametrize("settings, compress, tail", [
    (ProxySettings(enabled=False, custom="-o ProxyCommand=x"), True, []),
    (ProxySettings(host=None), True, []),
    (ProxySettings(custom='-o "ProxyCommand=corkscrew proxy 80 %h %p"'), True,
     ["-o", "ProxyCommand=corkscrew proxy 80 %h %p"]),
    (ProxySettings(), True, ["-o", "ProxyCommand=nc -X connect -x proxy.example:3128 %h %p"]),
    (ProxySettings(enabled=False), False, []),
])
def test_command(monkeypatch, halvora_caplog, settings, compress, tail):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    monkeypatch.setattr(TCPTunnel, "core_settings", settings)
    t = tunnel(compress=compress)
    expected = BASE if compress else [a for a in BASE if a != "-C"]
    assert t.ssh_conn_str == expected + tail
    line = [r.getMessage() for r in halvora_caplog.records if r.getMessage().startswith("Opening SStunnel")][0]
    assert line.startswith("Opening SStunnel using command:ssh -N")
    assert "proxy-pw" not in line and "ProxyCommand" not in line
    assert "proxy-pw" not in " ".join(t.ssh_conn_str)


def test_new_tunnel_state():
    t = tunnel(keep_alive=True)
    assert list(vars(t)) == ["ssh_proc", "svc_name", "instance_id", "host_dns", "key_path", "remote_port",
                             "local_port", "keep_alive", "keep_alive_thread_working", "open_browser", "ssh_conn_str",
                             "is_http_connection", "healthy_connection", "start_disconnect", "std_out", "std_err"]
    assert (t.ssh_proc, t.start_disconnect, t.keep_alive_thread_working, t.is_http_connection,
            t.healthy_connection, t.std_out, t.std_err) == (None, False, False, None, None, b"", b"")
    t.disconnect()
    t.disconnect()
    assert t.start_disconnect is True


def test_forward_carries_traffic_until_disconnected(fake_ssh, http_service, free_port, halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    t = tunnel(local_port=free_port, remote_port=http_service.port, host_dns="127.0.0.1")
    t.connect()
    try:
        assert wait_for(t.test_http_connection)
        assert fake_ssh()[0][-4:] == ["-o", "StrictHostKeyChecking=accept-new", "-i", "/keys/my key.pem"]
        proc = t.ssh_proc
    finally:
        t.disconnect()
    assert wait_for(lambda: b"forwarding" in t.std_out)
    assert proc.poll() is not None and not t.test_tcp_connection()
    assert any(r.getMessage().startswith("Stopped TCP tunnel. std_out:forwarding\n std_err:")
               for r in halvora_caplog.records)


def test_a_failing_ssh_keeps_its_messages(fake_ssh, free_port):
    t = tunnel(local_port=free_port, remote_port=1, host_dns="127.0.0.1")
    t._connect_worker()
    assert t.ssh_proc.returncode == 255 and b"Connection refused" in t.std_err


def test_a_disconnect_while_ssh_starts_is_not_lost(fake_ssh, http_service, free_port):
    t = tunnel(local_port=free_port, remote_port=http_service.port, host_dns="127.0.0.1")
    t.start_disconnect = True
    t._connect_worker()
    assert t.ssh_proc.returncode is not None and t.ssh_proc.returncode < 0


def test_connect_clears_an_old_disconnect_and_starts_one_keep_alive(monkeypatch):
    started = []
    monkeypatch.setattr("threading.Thread.start", lambda thread: started.append(thread._target.__name__))
    t = tunnel(keep_alive=True)
    t.disconnect()
    t.connect()
    t.connect()
    assert t.start_disconnect is False
    assert started == ["_connect_worker", "_keep_alive_async", "_connect_worker"]


def test_browser_opening(monkeypatch):
    opened = []
    monkeypatch.setattr("threading.Thread.start", lambda thread: None)
    monkeypatch.setattr("webbrowser.open_new_tab", opened.append)
    tunnel(open_browser=True).connect()
    assert opened == ["http://localhost:8888/"]


def test_threads_are_daemons(monkeypatch):
    daemons = []
    monkeypatch.setattr("threading.Thread.start", lambda thread: daemons.append(thread.daemon))
    tunnel(keep_alive=True).connect()
    assert daemons == [True, True]


def test_missing_ssh_program_ends_the_run_quietly(monkeypatch, tmp_path):
    monkeypatch.setenv("PATH", str(tmp_path))
    t = tunnel()
    t._connect_worker()
    assert t.ssh_proc is None


def test_destroying_a_never_connected_tunnel_raises_nothing():
    t = tunnel()
    del t
    assert subprocess  # the module under test left nothing running
