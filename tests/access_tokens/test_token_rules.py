"""Token manager rules that need no console: host URL, validity margin, the shared cache."""
import hashlib
import json

import jwt
import pytest

from halvoracore.util import UnauthorizedError

@pytest.mark.parametrize("given, kept", [
    ("https://console.example", "https://console.example"),
    ("https://console.example/", "https://console.example"),
    ("https://console.example//", "https://console.example/"),
])
def test_host_url_loses_one_trailing_slash(manager_class, given, kept):
    manager = manager_class(given)
    assert manager.host_url == kept
    assert manager._get_api_url("auth/") == kept + "/console/api/auth/"
    assert manager._get_api_url("auth/refresh/") == kept + "/console/api/auth/refresh/"


def test_empty_host_url_fails_at_the_first_request(manager_class):
    manager = manager_class("", refresh_token="r1")
    with pytest.raises(AssertionError, match="^Host URL for token manager cannot be empty$"):
        manager.get_access_token()


def test_hash_is_a_digest_of_the_four_login_fields(manager_class):
    manager = manager_class("https://c", refresh_token="r1", email="a@b.c", password="pw-1")
    login = json.dumps(["https://c", "r1", "a@b.c", "pw-1"]).encode()
    assert manager.hash == hashlib.sha256(login).hexdigest()
    manager.refresh_token = "r2"
    assert manager.hash == hashlib.sha256(login.replace(b"r1", b"r2")).hexdigest()
    # A dash in a field cannot make two logins one.
    assert manager_class("https://c-r1", refresh_token=None).hash != manager_class("https://c", "r1-None").hash


def test_no_secret_stands_in_the_cache(manager_class):
    manager = manager_class("https://c", access_token="tok", refresh_token="REFRESH-1", email="a@b.c",
                            password="PASSWORD-1")
    shown = repr(manager_class.access_token_cache) + repr(manager) + manager.hash
    assert "REFRESH-1" not in shown and "PASSWORD-1" not in shown
    assert manager_class.access_token_cache == {manager.hash: "tok"}


@pytest.mark.parametrize("seconds_left, margin, valid", [
    (61, None, True),
    (60, None, False),
    (300, 299, True),
    (299, 299, False),
    (1, 0, True),
    (0, 0, False),
    (-10, -20, True),
])
def test_validity_margin(manager_class, now, make_token, seconds_left, margin, valid):
    assert manager_class("https://c")._token_is_valid(make_token(seconds_left), margin) is valid


def test_margin_of_300_is_refused(manager_class, now, make_token):
    with pytest.raises(AssertionError, match="^token_validity_sec must be under 300$"):
        manager_class("https://c", access_token=make_token(1000)).get_access_token(300)


def test_empty_token_has_no_validity(manager_class):
    with pytest.raises(AssertionError, match="^No token provided to check validity$"):
        manager_class("https://c")._token_is_valid("")


def test_held_valid_token_is_handed_out(manager_class, now, make_token):
    token = make_token(61)
    assert manager_class("https://c", access_token=token).get_access_token() == token


@pytest.mark.parametrize("without_exp, error", [(False, jwt.DecodeError), (True, KeyError)])
def test_undecodable_token_fails_without_a_refresh(manager_class, make_token, without_exp, error):
    held = make_token(None, sub="u") if without_exp else "not-a-jwt"
    manager = manager_class("https://c", refresh_token="r1", access_token=held)
    with pytest.raises(error):
        manager.get_access_token()


@pytest.mark.parametrize("login", [{}, {"email": "a@b.c"}, {"password": "pw"}])
def test_expired_token_without_means_to_renew(manager_class, now, make_token, no_token_message, login):
    manager = manager_class("https://c", access_token=make_token(-5), **login)
    with pytest.raises(UnauthorizedError) as raised:
        manager.get_access_token()
    assert str(raised.value) == no_token_message
    assert manager._access_token is None


def test_equal_logins_share_one_cached_token(manager_class, now, make_token):
    first = manager_class("https://c/", "r1", "a@b.c", "pw", make_token(600))
    second = manager_class("https://c", "r1", "a@b.c", "pw")
    assert second.get_access_token() == first._access_token
    assert manager_class.access_token_cache == {first.hash: first._access_token}


def test_a_different_password_uses_its_own_entry(manager_class, now, make_token):
    manager_class("https://c", "r1", "a@b.c", "pw", make_token(600))
    other = manager_class("https://c", "r1", "a@b.c", "other", make_token(900))
    assert len(manager_class.access_token_cache) == 2
    assert other.get_access_token() == other._access_token


def test_construction_with_a_token_replaces_the_cached_one(manager_class, now, make_token):
    manager_class("https://c", "r1", access_token=make_token(600))
    expired = make_token(-100)
    second = manager_class("https://c", "r1", access_token=expired)
    assert manager_class.access_token_cache[second.hash] == expired
    manager_class("https://c", "r1", access_token="")
    assert manager_class.access_token_cache[second.hash] == expired


def test_stateless_context_leaves_the_cache_alone(manager_class, now, make_token, monkeypatch):
    from halvoracore.run_context import run_context_glbl

    monkeypatch.setattr(run_context_glbl, "is_stateless", True)
    manager_class("https://c", "r1", access_token=make_token(600))
    assert manager_class.access_token_cache == {}
    manager_class.access_token_cache["https://c-None-None-None"] = make_token(600)
    with pytest.raises(UnauthorizedError):
        manager_class("https://c").get_access_token()


def test_empty_token_is_not_cached(manager_class):
    manager = manager_class("https://c")
    with pytest.raises(AssertionError, match="^Could not get access token$"):
        manager._update_access_token_cache()
    assert manager_class.access_token_cache == {}


def test_repr_shows_no_credentials(manager_class, make_token):
    token = make_token(600)
    manager = manager_class("https://c", "refresh-secret", "a@b.c", "password-secret", token)
    for shown in (repr(manager), str(manager)):
        for secret in ("refresh-secret", "password-secret", token):
            assert secret not in shown


def test_checks_are_skipped_under_optimize(python_child):
    proc = python_child(
        "import jwt, time\n"
        "from halvoracore.access_tokens import K8sTokenManager\n"
        "token = jwt.encode({'exp': int(time.time()) + 1000}, 'signing key of the loopback console', 'HS256')\n"
        "print(K8sTokenManager('https://c')._token_is_valid(token, 300))\n", "-O")
    assert proc.stdout == "True\n"
