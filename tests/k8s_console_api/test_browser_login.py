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
