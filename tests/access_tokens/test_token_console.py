"""Token manager against a loopback console: refresh, login, refusals, and what reaches the logs."""
import logging

import pytest
import requests

from halvoracore.console_records import K8sAuthToken
from halvoracore.util import UnauthorizedError


def test_expired_token_is_refreshed(console, manager_class, now, make_token):
    fresh = make_token(600)
    console.reply("auth/refresh/", {"access": fresh, "refresh": "rotated"})
    manager = manager_class(console.url, refresh_token="r1", access_token=make_token(30))
    assert manager.get_access_token() == fresh
    assert console.calls == [("auth/refresh/", {"refresh": "r1"})]
    assert manager.refresh_token == "r1"
    assert manager_class.access_token_cache[manager.hash] == fresh
    assert manager.get_access_token() == fresh
    assert len(console.requests) == 1


def test_requests_are_form_posts_without_authorization(console, manager_class, now, make_token):
    console.reply("auth/refresh/", {"access": make_token(600)})
    manager_class(console.url, refresh_token="r1").get_access_token()
    _, _, headers = console.requests[0]
    assert headers["Content-Type"] == "application/x-www-form-urlencoded"
    assert "Authorization" not in headers


def test_proxies_verification_and_time_out_come_from_the_settings(console, manager_class, now, make_token,
                                                                   monkeypatch):
    from halvoracore.core_settings import core_settings_glbl

    proxies = {"http": None, "https": None}
    monkeypatch.setattr(core_settings_glbl, "get_requests_proxy_settings", lambda: (proxies, False))
    seen = []
    real_post = requests.post
    monkeypatch.setattr(requests, "post", lambda url, **kw: seen.append(kw) or real_post(url, **kw))
    console.reply("auth/", {"access": make_token(600), "refresh": "r2"})
    manager_class(console.url, email="a@b.c", password="pw").login_with_credentials()
    assert seen == [{"data": {"email": "a@b.c", "password": "pw"}, "proxies": proxies, "verify": False,
                     "timeout": 5, "allow_redirects": False}]


def test_refused_refresh_falls_back_to_login(console, manager_class, now, make_token, halvora_caplog):
    fresh = make_token(600)
    console.reply("auth/refresh/", {"detail": "Token is invalid or expired"}, status=401)
    console.reply("auth/", {"access": fresh, "refresh": "r2", "username": "ann"})
    manager = manager_class(console.url, "r1", "a@b.c", "pw")
    old_key = manager.hash
    assert manager.get_access_token() == fresh
    assert console.calls == [("auth/refresh/", {"refresh": "r1"}), ("auth/", {"email": "a@b.c", "password": "pw"})]
    assert manager.refresh_token == "r2"
    assert manager.hash != old_key
    assert manager_class.access_token_cache == {old_key: fresh}
    [error] = [r for r in halvora_caplog.records if r.levelno == logging.ERROR]
    assert error.getMessage() == ("Unable to get access token with refresh token. \nurl: " + console.url +
                                  "/console/api/auth/refresh/\n details: "
                                  '{"detail": "Token is invalid or expired"}')


def test_refused_refresh_without_login_data_is_unauthorized(console, manager_class, now, make_token,
                                                           no_token_message):
    console.reply("auth/refresh/", "gone", status=401)
    manager = manager_class(console.url, refresh_token="r1", access_token=make_token(-1))
    with pytest.raises(UnauthorizedError) as raised:
        manager.get_access_token()
    assert str(raised.value) == no_token_message
    assert manager._access_token is None


def test_login_without_access_refreshes_with_the_new_refresh_token(console, manager_class, now, make_token,
                                                                    monkeypatch):
    fresh = make_token(600)
    console.reply("auth/refresh/", {"access": fresh})
    monkeypatch.setattr(manager_class, "login_with_credentials",
                        lambda self: K8sAuthToken(refresh_token="r2", access_token="", username=None))
    manager = manager_class(console.url, email="a@b.c", password="pw")
    assert manager.get_access_token() == fresh
    assert console.calls == [("auth/refresh/", {"refresh": "r2"})]


@pytest.mark.parametrize("login, endpoint, form, reply, refresh_token", [
    ({"email": "a@b.c", "password": "pw", "refresh_token": "r1"}, "auth/", {"email": "a@b.c", "password": "pw"},
     {"refresh": "r2", "username": "ann"}, "r2"),
    ({"password": "pw"}, "auth/", {"password": "pw"}, {"refresh": "r2"}, "r2"),
    ({"email": "a@b.c", "refresh_token": "r1"}, "auth/refresh/", {"refresh": "r1"}, {"refresh": "r9"}, "r1"),
])
def test_login_with_credentials(console, manager_class, now, make_token, login, endpoint, form, reply,
                                refresh_token):
    access = make_token(600)
    console.reply(endpoint, {"access": access, **reply})
    manager = manager_class(console.url, **login)
    result = manager.login_with_credentials()
    assert console.calls == [(endpoint, form)]
    assert (result.refresh_token, result.access_token, result.username) == (refresh_token, access,
                                                                           reply.get("username"))
    assert manager.refresh_token == login.get("refresh_token")
    assert manager_class.access_token_cache == {manager.hash: access}


def test_login_needs_a_password_or_a_refresh_token(manager_class):
    with pytest.raises(AssertionError, match="^If no password is provided, refresh token must be$"):
        manager_class("https://c", email="a@b.c").login_with_credentials()


@pytest.mark.parametrize("email, body, details", [
    ("a@b.c", {"detail": "No active account"}, "{'detail': 'No active account'}"),
    (None, "Bad Gateway", "Bad Gateway"),
])
def test_refused_login(console, manager_class, email, body, details):
    console.reply("auth/", body, status=401)
    with pytest.raises(UnauthorizedError) as raised:
        manager_class(console.url, email=email, password="pw").login_with_credentials()
    assert str(raised.value) == f"Unable to get access token for {email}. \nDetails: {details}"


@pytest.mark.parametrize("endpoint, reply, error, text", [
    ("auth/refresh/", {"refresh": "r2"}, AssertionError, "No access token found in API response body"),
    ("auth/refresh/", {"access": ""}, AssertionError, "Empty access token"),
    ("auth/", {"access": "", "refresh": "r2"}, AssertionError, "Could not get access token"),
    ("auth/", {"access": "t"}, KeyError, "'refresh'"),
])
def test_broken_success_replies(console, manager_class, endpoint, reply, error, text):
    console.reply(endpoint, reply)
    manager = manager_class(console.url, refresh_token="r1", email="a@b.c", password="pw")
    call = manager.login_with_credentials if endpoint == "auth/" else manager._get_new_access_token_with_refresh_token
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text
    assert manager_class.access_token_cache == {}


def test_no_secret_reaches_the_log(console, manager_class, now, make_token, halvora_caplog):
    fresh = make_token(600)
    console.reply("auth/refresh/", {"detail": "expired"}, status=401)
    console.reply("auth/", {"access": "", "refresh": "refresh-secret-2"})
    console.reply("auth/refresh/", {"access": fresh})
    halvora_caplog.set_level(logging.DEBUG)
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    manager = manager_class(console.url, "refresh-secret-1", "a@b.c", "password-secret", make_token(-1))
    with pytest.raises(AssertionError):
        manager.get_access_token()
    manager.refresh_token = "refresh-secret-2"
    assert manager.get_access_token() == fresh
    logged = "\n".join(r.getMessage() for r in halvora_caplog.records)
    assert "Will get a new access token using refresh token .." in logged
    assert "Received access token: .." in logged
    for secret in ("refresh-secret", "password-secret", fresh, fresh[-12:]):
        assert secret not in logged
