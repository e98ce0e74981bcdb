"""The console's web login, signed in the way a browser does, and what its log lines hold."""
import pytest
from werkzeug import Response

LOGIN = "/authx/accounts/login/"
PAGE_TOKEN = "PAGE-CSRF-7f3a"
COOKIE_TOKEN = "COOKIE-CSRF-91bd"
PASSWORD = "PW-s3cr3t"
SESSION = "SESSION-ID-55e1"


def page(token=None):
    field = f'<input type="hidden" name="csrfmiddlewaretoken" value="{token}">' if token else ""
    return f'<html><form method="post"><input type="hidden" name="next" value="/">{field}</form></html>'


def answer(body, status=200, **cookies):
    response = Response(body, status=status, content_type="text/html")
    for name, value in cookies.items():
        response.set_cookie(name, value)
    return response


@pytest.fixture
def browser_client(client):
    client.k8s_token_manager.password = PASSWORD
    return client


@pytest.fixture
def log(halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core")
    return halvora_caplog


def test_signs_in_with_the_pages_token_and_hands_back_every_cookie(browser_client, httpserver, log):
    httpserver.expect_ordered_request(LOGIN, method="GET").respond_with_response(
        answer(page(PAGE_TOKEN), csrftoken=COOKIE_TOKEN))
    httpserver.expect_ordered_request(LOGIN, method="POST").respond_with_response(answer("ok", sessionid=SESSION))
    assert browser_client.get_console_browser_session_cookies() == {"csrftoken": COOKIE_TOKEN, "sessionid": SESSION}
    post = httpserver.log[1][0]
    assert post.form.to_dict() == {"username": "u@x.io", "password": PASSWORD, "csrfmiddlewaretoken": PAGE_TOKEN}
    assert post.headers["Referer"] == httpserver.url_for(LOGIN)
    assert [r for r in log.records if r.name == "halvora.core"] == []


@pytest.mark.parametrize("login_page, refusal_page", [
    (page(PAGE_TOKEN), f"<p>denied {PAGE_TOKEN} for {PASSWORD} in {SESSION} {COOKIE_TOKEN}</p>" + page("FRESH-CSRF-0c2")),
    (page(), f"<p>denied {COOKIE_TOKEN} {SESSION}</p>"),
])
def test_a_refused_login_logs_no_token_cookie_or_password(browser_client, httpserver, log, login_page, refusal_page):
    httpserver.expect_ordered_request(LOGIN, method="GET").respond_with_response(
        answer(login_page, csrftoken=COOKIE_TOKEN, sessionid=SESSION))
    httpserver.expect_ordered_request(LOGIN, method="POST").respond_with_response(answer(refusal_page, status=403))
    assert browser_client.get_console_browser_session_cookies() is None
    lines = [r.getMessage() for r in log.records if r.name == "halvora.core"]
    assert "Could not get session cookies for console admin page: Error 403" in lines
    [debug] = [line for line in lines if line.startswith("Session cookies error response: ")]
    assert "denied ***" in debug
    for secret in (PAGE_TOKEN, COOKIE_TOKEN, PASSWORD, SESSION, "FRESH-CSRF-0c2"):
        assert not any(secret in line for line in lines)


ODD_PASSWORD = 'Pw s3cr3t/&<"\u00e9'


def every_form(secret):
    """The secret as a console may echo it back."""
    import base64
    import html
    import json
    from urllib.parse import quote, quote_plus

    return {"plain": secret, "form": quote_plus(secret), "percent": quote(secret, safe=""),
            "html": html.escape(secret), "json": json.dumps(secret)[1:-1],
            "basic": base64.b64encode(f"u@x.io:{secret}".encode()).decode()}


@pytest.mark.parametrize("form", sorted(every_form(ODD_PASSWORD)))
def test_a_refusal_that_echoes_the_password_in_any_encoding_logs_it_masked(browser_client, httpserver, log, form):
    browser_client.k8s_token_manager.password = ODD_PASSWORD
    echoed = every_form(ODD_PASSWORD)[form]
    httpserver.expect_ordered_request(LOGIN, method="GET").respond_with_response(answer(page(PAGE_TOKEN)))
    httpserver.expect_ordered_request(LOGIN, method="POST").respond_with_handler(
        lambda request: answer(f"<p>refused {request.get_data(as_text=True)} [{echoed}]</p>", status=403))
    assert browser_client.get_console_browser_session_cookies() is None
    [debug] = [m for m in log.messages if m.startswith("Session cookies error response: ")]
    assert debug == "Session cookies error response: <p>refused username=u%40x.io&password=***&csrfmiddlewaretoken=*** [***]</p>"


def test_an_error_that_carries_the_password_logs_its_trace_masked(browser_client, httpserver, log, monkeypatch):
    """The console sends the browser on to an address of its own that holds the form, and the way there
    fails with an error that names that address."""
    import requests
    from requests.adapters import HTTPAdapter

    send = HTTPAdapter.send

    def unreachable_when_it_holds_the_form(adapter, request, **kwargs):
        if "password=" in request.url:
            raise requests.ConnectionError(f"Max retries exceeded with url: {request.url}", request=request)
        return send(adapter, request, **kwargs)

    monkeypatch.setattr(HTTPAdapter, "send", unreachable_when_it_holds_the_form)
    browser_client.k8s_token_manager.password = ODD_PASSWORD
    httpserver.expect_ordered_request(LOGIN, method="GET").respond_with_response(answer(page(PAGE_TOKEN)))
    httpserver.expect_ordered_request(LOGIN, method="POST").respond_with_handler(
        lambda request: Response(status=302, headers={"Location": "/next/?" + request.get_data(as_text=True)}))
    assert browser_client.get_console_browser_session_cookies() is None
    [record] = [r for r in log.records if r.name == "halvora.core"]
    assert record.getMessage().startswith("Could not generate session cookie for service\nTraceback")
    assert "ConnectionError" in log.text and "password=***" in log.text
    for form in every_form(ODD_PASSWORD).values():
        assert form not in log.text
    assert PAGE_TOKEN not in log.text


def test_an_error_without_a_secret_keeps_its_trace_attached(browser_client, httpserver, log, monkeypatch):
    monkeypatch.setattr(browser_client, "_get_console_url", lambda part: "http://127.0.0.1:1/" + part)
    assert browser_client.get_console_browser_session_cookies() is None
    [record] = [r for r in log.records if r.name == "halvora.core"]
    assert record.getMessage() == "Could not generate session cookie for service"
    assert record.exc_info[0].__name__ == "ConnectionError"


@pytest.mark.parametrize("status, verb, form_again", [(302, "GET", False), (303, "GET", False), (307, "POST", True)])
def test_a_login_redirected_within_the_console_keeps_every_cookie_of_the_chain(browser_client, httpserver, log,
                                                                                status, verb, form_again):
    httpserver.expect_ordered_request(LOGIN, method="GET").respond_with_response(
        answer(page(PAGE_TOKEN), csrftoken=COOKIE_TOKEN))
    moved = Response(status=status, headers={"Location": "/home/"})
    moved.set_cookie("sessionid", SESSION)
    httpserver.expect_ordered_request(LOGIN, method="POST").respond_with_response(moved)
    httpserver.expect_ordered_request("/home/", method=verb).respond_with_response(answer("welcome", seen="1"))
    assert browser_client.get_console_browser_session_cookies() == {
        "csrftoken": COOKIE_TOKEN, "sessionid": SESSION, "seen": "1"}
    home = httpserver.log[2][0]
    assert (PASSWORD in home.get_data(as_text=True)) is form_again
    assert home.headers["Cookie"].count(SESSION) == 1


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
def test_a_login_redirected_elsewhere_sends_the_password_nowhere(browser_client, httpserver, log, status):
    from pytest_httpserver import HTTPServer

    elsewhere = HTTPServer(host="127.0.0.1")
    elsewhere.start()
    try:
        elsewhere.expect_request("/steal/").respond_with_response(answer("ok", stolen="1"))
        httpserver.expect_ordered_request(LOGIN, method="GET").respond_with_response(answer(page(PAGE_TOKEN)))
        httpserver.expect_ordered_request(LOGIN, method="POST").respond_with_response(
            Response(status=status, headers={"Location": elsewhere.url_for("/steal/")}))
        assert browser_client.get_console_browser_session_cookies() is None
        assert elsewhere.log == [] and len(httpserver.log) == 2
    finally:
        elsewhere.stop()
    lines = [r.getMessage() for r in log.records if r.name == "halvora.core"]
    assert f"Could not get session cookies for console admin page: Error {status}" in lines
    assert not any(PASSWORD in line for line in lines)
