"""A model or app host whose error pages echo the request (as many proxies do): the bearer token shows nowhere, not
in the log, the log files, the output or what the call returns."""
import base64
import html
import json
import logging
import socket

import pytest
from werkzeug import Response

from halvoracore.model_hosting import ModelHostClient
from tests.app_hosting.test_upload import PING, expect
from tests.app_hosting.test_upload import upload as upload_app
from tests.model_hosting.test_upload import upload as upload_model

pytestmark = pytest.mark.timeout(60)

TOKEN = "hst-9f3c2a71d6e84b05a1c7e2f49d08b6aa"
MODEL_UPLOAD = dict(method="POST", query_string="upload_model=true")
APP_UPLOAD = dict(method="POST", query_string="hlv_sys_task=upload&hlv_sys_params=4")


def echo_page(request):
    """The request's headers as a proxy's error page shows them: raw, HTML-escaped, in JSON and base64."""
    raw = "".join(f"{k}: {v}\n" for k, v in request.headers.items())
    body = json.dumps({"msg": f"upstream refused <pre>{html.escape(raw)}</pre>",
                       "details": {"headers": dict(request.headers), "b64": base64.b64encode(raw.encode()).decode()}})
    return body + "\n" + raw


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def echoing(status):
    def answer(request):
        return Response(echo_page(request), status=status)
    return answer


def redirect_to_nowhere(request):
    """A redirect that puts what the request carried into an address nobody answers."""
    auth = request.headers.get("Authorization", "")
    return Response("", status=307, headers={"Location": f"http://127.0.0.1:{closed_port()}/?seen={auth}"})


def model_upload(httpserver, answer):
    httpserver.expect_request("/p/m/v2/", **MODEL_UPLOAD).respond_with_handler(answer)
    return upload_model(httpserver, str(httpserver.folder), token=TOKEN)


def app_upload(httpserver, answer):
    expect(httpserver, PING, 200)
    httpserver.expect_request("/p/a/api/v4/", **APP_UPLOAD).respond_with_handler(answer)
    return upload_app(httpserver, str(httpserver.folder), token=TOKEN)


def model_config_read(httpserver, answer):
    httpserver.expect_request("/api/").respond_with_handler(answer)
    return ModelHostClient().get_model_config(host_url="http://unused", token=TOKEN,
                                              model_api_url=httpserver.url_for("/api/"))


PAGES = [pytest.param(echoing(status), id=f"{status}-page") for status in (500, 404, 401)]
# A read whose request fails lets the failure reach its caller: only the uploads turn one into a result.
CASES = [pytest.param(road, *page.values, id=f"{road.__name__}-{page.id}")
         for road in (model_upload, app_upload, model_config_read) for page in PAGES]
CASES += [pytest.param(road, redirect_to_nowhere, id=f"{road.__name__}-redirect") for road in (model_upload, app_upload)]


@pytest.mark.parametrize("road, answer", CASES)
def test_no_road_shows_the_token_a_host_echoes(httpserver, sleeps, tmp_path, halvora_caplog, capsys, session_home,
                                               road, answer):
    (tmp_path / "model.py").write_bytes(b"x")
    httpserver.folder = tmp_path
    halvora_caplog.set_level(logging.DEBUG, logger="halvora")
    returned = road(httpserver, answer)
    assert any(TOKEN in r.headers.get("Authorization", "") for r, _ in httpserver.log)
    results = [item for item in returned if hasattr(item, "msgs")]
    assert results and results[-1].error
    shown = repr(returned) + "".join(f"\n{r.msg}\n{r.details}\n{r.msgs}" for r in results)
    out = capsys.readouterr()
    logs = "\n".join(p.read_text(errors="replace") for p in session_home.rglob("*.log*") if p.is_file())
    assert "***" in shown + halvora_caplog.text  # the page was shown, masked
    for place, seen in [("result", shown), ("log", halvora_caplog.text), ("log file", logs),
                        ("output", out.out + out.err)]:
        for piece in (TOKEN, TOKEN[:8], TOKEN[-8:]):
            assert piece not in seen, f"{piece!r} in the {place}"
