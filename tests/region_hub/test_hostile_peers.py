"""A console and a worker that misbehave, on loopback: redirects to another
address, error pages that show the request back, a worker that trickles its
reply.  Each row names the safe outcome: a clear error, nothing sent to the
other address, no secret in any exception, result, log or output, and the
time-out met.
"""
import base64
import json
import re
from urllib.parse import quote, quote_plus

import pytest

from loopback.console_regions import regions_area
from loopback.console_service import ECHO, FakeConsole
from loopback.console_workers import pod, workers_of
from loopback.front_door import FrontDoor
from loopback.worker_service import FakeWorker

EMAIL = "ana@example.com"
# Characters that every encoding writes differently.
PASSWORD = 'Pw+s3cr3t/&x ü"q'
API = "/console/api/"


class Peers:
    def __init__(self, console, worker, door, elsewhere):
        self.console, self.worker, self.door, self.elsewhere = console, worker, door, elsewhere
        self.area = regions_area(console)
        self.refresh = self.area.add_user(EMAIL, password=PASSWORD, username="ana")
        self.url = f"http://127.0.0.1:{door.port}"

    @property
    def elsewhere_port(self):
        return int(self.elsewhere.host.split(":")[1])

    def redirect(self, host):
        return f"http://{host}:{self.elsewhere_port}/console/api/auth/"

    def secrets(self):
        """Everything the client was given or handed out that no text may show."""
        return {PASSWORD, *self.area.refresh_tokens, *self.console.valid_tokens}

    def client(self, **config):
        from halvoracore.cloud_model import K8sRegion
        from halvoracore.console_records import K8sConfig
        from halvoracore.k8s_console_api import K8sConsoleClient

        return K8sConsoleClient(K8sRegion(k8s_config=K8sConfig(host_url=self.url, email=EMAIL, **config)))

    def logged_in_client(self):
        from halvoracore.access_tokens import K8sTokenManager

        token = K8sTokenManager(self.url, None, EMAIL, PASSWORD, None).login_with_credentials()
        return self.client(refresh_token=token.refresh_token, access_token=token.access_token)

    def worker_socket(self, timeout=5):
        """A socket of the worker's node service, reached through the console as a Kubernetes worker is."""
        from halvoracore.node_socket import WebSocketClient

        workers_of(self.console).pods.append(pod("w-1"))
        nodes, result = self.logged_in_client().get_cloud_nodes()
        assert result.success
        return WebSocketClient(nodes[0], process_id=0, client_timeout_sec=timeout)


@pytest.fixture
def peers(settings, monkeypatch):
    from halvoracore.access_tokens import K8sTokenManager
    from halvoracore.core_types import CoreDef

    monkeypatch.setattr(K8sTokenManager, "access_token_cache", {})
    monkeypatch.setattr(CoreDef, "RETRY_SEC_AFTER_CONNECTION_REFUSED", 0.01)
    # Another address on 127.0.0.1, which records whatever reaches it.
    console, worker, elsewhere = FakeConsole(), FakeWorker.node_service(), FakeConsole()
    door = FrontDoor(console_port=int(console.host.split(":")[1]), worker_base_port=worker.base_port)
    yield Peers(console, worker, door, elsewhere)
    door.close()
    worker.close()
    console.close()
    elsewhere.close()


def login(peers, **kw):
    from halvoracore.region_hub import regions

    return regions.login(peers.url, EMAIL, save_config=False, **kw)


def refused_login(peers):
    peers.console.fail_next.append((401, ECHO))
    return login(peers, password=PASSWORD)


def refused_refresh_login(peers):
    peers.console.fail_next.append((401, ECHO))
    return login(peers, refresh_token=peers.refresh)


def refused_refresh_in_a_call(peers):
    peers.console.fail_next.append((400, ECHO))
    return peers.client(refresh_token=peers.refresh).get_cloud_nodes()


def headers_page_at_login(peers):
    peers.area.refuse[API + "central/clusterdefinition/"] = (500, ECHO)
    return login(peers, password=PASSWORD)


def headers_page_listing_workers(peers):
    client = peers.logged_in_client()
    peers.console.fail_next.append((500, ECHO))
    return client.get_cloud_nodes()


def login_redirected(status, host):
    def run(peers):
        peers.console.fail_next.append((status, b"", {"Location": peers.redirect(host)}))
        return login(peers, password=PASSWORD)
    return run


def refresh_redirected(status, host):
    def run(peers):
        peers.console.fail_next.append((status, b"", {"Location": peers.redirect(host)}))
        return peers.client(refresh_token=peers.refresh).get_cloud_nodes()
    return run


def password_change_redirected(status, host):
    def run(peers):
        client = peers.logged_in_client()
        peers.console.fail_next.append((status, b"", {"Location": peers.redirect(host)}))
        return client.change_password(EMAIL, PASSWORD, PASSWORD[::-1])
    return run


def handshake_answered(status, host=None, page=b""):
    def run(peers):
        from halvoracore.wire_messages import PingRequest

        socket_ = peers.worker_socket()
        headers = {} if host is None else {"Location": f"ws://{host}:{peers.elsewhere_port}/wn/w-1/w0/"}
        peers.door.handshake_answers.extend([(status, headers, page)] * 6)
        return socket_.api_get_op_result(PingRequest())
    return run


def trickled_frame(peers):
    from halvoracore.wire_messages import GetDFRequest

    socket_ = peers.worker_socket(timeout=1)
    peers.worker.trickle("GetDF", size=1000, seconds=0.2)
    return socket_.api_get_df(GetDFRequest())


REFUSED = "Unable to get access token for ana@example.com. \nDetails: "
NO_TOKEN = "There is no valid access token, refresh token, or username & password."


def handshake_redirected(status, host):
    def outcome(peers):
        return ("OPResult", "Could not run Ping API (WebSocketException)\nWebSocketException: The worker's handshake "
                            f"was answered {status} with a redirect to 'ws://{host}:{peers.elsewhere_port}/")
    return outcome


def redirect_text(status, peers, host):
    return (f"The console answered {status} with a redirect to '{peers.redirect(host)}', which a token "
            "request does not follow")


@pytest.mark.parametrize("misbehaves, outcome", [
    pytest.param(login_redirected(307, "127.0.0.1"),
                 lambda p: ("UnauthorizedError", REFUSED + redirect_text(307, p, "127.0.0.1")), id="login-307"),
    pytest.param(login_redirected(308, "localhost"),
                 lambda p: ("UnauthorizedError", REFUSED + redirect_text(308, p, "localhost")),
                 id="login-308-localhost"),
    pytest.param(refresh_redirected(307, "127.0.0.1"), lambda p: ("UnauthorizedError", NO_TOKEN),
                 id="refresh-in-a-call-307"),
    pytest.param(password_change_redirected(307, "127.0.0.1"), lambda p: ("OPResult", "Connection error 307"),
                 id="password-change-307"),
    pytest.param(password_change_redirected(308, "localhost"), lambda p: ("OPResult", "Connection error 308"),
                 id="password-change-308-localhost"),
    pytest.param(handshake_answered(307, "127.0.0.1"), handshake_redirected(307, "127.0.0.1"),
                 id="handshake-307"),
    pytest.param(handshake_answered(302, "localhost"), handshake_redirected(302, "localhost"),
                 id="handshake-302-localhost"),
    pytest.param(refused_login, lambda p: ("UnauthorizedError", REFUSED), id="refused-password-login-page"),
    pytest.param(refused_refresh_login, lambda p: ("UnauthorizedError", REFUSED), id="refused-refresh-login-page"),
    pytest.param(refused_refresh_in_a_call, lambda p: ("UnauthorizedError", NO_TOKEN),
                 id="refused-refresh-in-a-call-page"),
    pytest.param(headers_page_at_login, lambda p: ("ConnectionError", "Could not connect to Halvora AI region. "),
                 id="at-login-headers-page"),
    pytest.param(headers_page_listing_workers, lambda p: ("tuple", "Could not list Workers"),
                 id="listing-workers-headers-page"),
    pytest.param(handshake_answered(500, page=ECHO),
                 lambda p: ("OPResult", "Could not run Ping API (WebSocketBadStatusException)"),
                 id="at-handshake-headers-page"),
    pytest.param(trickled_frame,
                 lambda p: ("tuple", "Could not run GetDF API to receive df. Error: Timed out after 1 s waiting for "
                                     "the worker"), id="trickled-frame"),
])
def test_a_misbehaving_peer_gets_nothing_and_shows_nothing(peers, misbehaves, outcome, halvora_caplog, capsys,
                                                         session_home, request):
    halvora_caplog.set_level("DEBUG", logger="halvora")
    kind, text = outcome(peers)
    try:
        got = misbehaves(peers)
    except Exception as e:  # noqa: BLE001 - the row names the type
        got = e
        shown = exception_text(e)
    else:
        shown = repr(got) + "".join(f"\n{r.msg}\n{r.details}" for r in results_in(got))
    assert type(got).__name__ == kind
    failed = [f"{r.msg}\n{r.details}" for r in results_in(got) if r.error]
    first = str(got) if isinstance(got, Exception) else failed[0]
    assert first.startswith(text)
    assert peers.elsewhere.requests == []
    out = capsys.readouterr()
    logs = "\n".join(p.read_text(errors="replace") for p in session_home.rglob("*.log*") if p.is_file())
    for place, seen in [("error", shown), ("log", halvora_caplog.text), ("log file", logs),
                        ("output", out.out + out.err)]:
        assert_no_secret(peers.secrets(), seen, place)
    if request.node.callspec.id.endswith("page"):
        assert "***" in shown + halvora_caplog.text  # the page was shown, masked
    assert peers.worker.trickled < 100  # a trickled frame: the client gave up long before it could end


def test_the_honest_road_passes(peers, halvora_caplog):
    from halvoracore.wire_messages import PingRequest

    region = login(peers, password=PASSWORD)
    assert region is not None
    result = peers.worker_socket().api_get_op_result(PingRequest())
    assert result.success and peers.elsewhere.requests == []
    assert peers.worker.headers[-1]["authorization"].startswith("Bearer ")
    assert_no_secret(peers.secrets(), halvora_caplog.text, "log")


def results_in(value):
    from halvoracore.core_types import OPResult

    items = value if isinstance(value, tuple) else (value,)
    return [item for item in items if isinstance(item, OPResult)]


def exception_text(error):
    import traceback

    return "".join(traceback.format_exception(error))


def encodings(secret):
    """The forms a page may show a secret in."""
    raw = secret.encode()
    return {secret, quote_plus(secret, safe=""), quote(secret, safe=""), json.dumps(secret)[1:-1],
            repr(secret)[1:-1], base64.b64encode(raw).decode(), base64.urlsafe_b64encode(raw).decode().rstrip("=")}


def decoded_base64_runs(text):
    """What every run of base64 characters in the text decodes to, at each of its four alignments."""
    for run in re.findall(r"[A-Za-z0-9+/]{8,}", text):
        for start in range(4):
            piece = run[start:][: (len(run) - start) // 4 * 4]
            yield base64.b64decode(piece)


def assert_no_secret(secrets, text, place):
    for secret in secrets:
        for form in encodings(secret):
            assert form not in text, f"the {place} shows a secret: {form!r}"
    for decoded in decoded_base64_runs(text):
        for secret in secrets:
            for form in (secret, quote_plus(secret, safe="")):
                assert form.encode() not in decoded, f"the {place} shows a secret in base64"
