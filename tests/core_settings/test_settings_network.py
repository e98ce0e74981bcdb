import os
from urllib.parse import unquote, urlsplit

import pytest

SECRET = "s3cr/t?#%:@x"
PROXY_VARIABLES = ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy")


def network(**keys):
    return "[network]\n" + "".join(f"{k} = {v}\n" for k, v in keys.items())


@pytest.fixture
def proxy_conf(make_conf):
    def make(host="", port="", user="", pwd=""):
        conf = make_conf(user=network(proxy_host=host, proxy_port=port, proxy_user=user))
        if pwd:
            conf.network__proxy_pwd = pwd
        return conf

    return make


# (host, port, user, password) -> (HTTP URL, HTTPS URL), proxy_enabled, a message logged
PROXY_CASES = {
    "user and password": (("proxy.example", "8080", "bob", SECRET),
                          ("http://bob:s3cr%2Ft%3F%23%25%3A%40x@proxy.example:8080",
                           "https://bob:s3cr%2Ft%3F%23%25%3A%40x@proxy.example:8080"), True, None),
    "scheme removed": (("https://proxy.example", "3128", "", ""),
                       ("http://proxy.example:3128", "https://proxy.example:3128"), True, None),
    "numeric address": (("10.0.0.1", "3128", "", ""), ("http://10.0.0.1:3128", "http://10.0.0.1:3128"), True, None),
    "two-character host": (("px", "80", "", ""), ("http://px:80", "https://px:80"), False, None),
    "scheme alone": (("http://", "80", "", ""), (None, None), True, None),
    "no port": (("proxy.example", "", "", ""), (None, None), True, "Could not get proxy info"),
    "user without password": (("proxy.example", "80", "bo", ""), ("http://proxy.example:80", "https://proxy.example:80"),
                              True, "Proxy user defined without password. User will be ignored"),
    "one-character user": (("proxy.example", "80", "b", SECRET),
                           ("http://proxy.example:80", "https://proxy.example:80"), True, None),
}


@pytest.mark.parametrize("settings, urls, enabled, message", PROXY_CASES.values(), ids=PROXY_CASES.keys())
def test_proxy_urls(proxy_conf, caplog_core, user_file, settings, urls, enabled, message):
    conf = proxy_conf(*settings)
    assert conf.get_proxy_conf_tuple() == urls
    assert conf.proxy_enabled is enabled
    proxies, verify = conf.get_requests_proxy_settings()
    assert verify is True
    assert proxies == ({"http": urls[0], "https": urls[1]} if enabled else None)
    complaints = [r.getMessage() for r in caplog_core.records if r.levelname in ("WARNING", "ERROR")]
    assert set(complaints) == ({message} if message else set())
    assert SECRET not in caplog_core.text and SECRET not in user_file.read_text()


def test_encoded_userinfo_reaches_the_right_host(proxy_conf):
    url = proxy_conf("proxy.example", "8080", "a@b:c", SECRET).get_proxy_conf_tuple()[0]
    parts = urlsplit(url)
    assert (parts.hostname, parts.port) == ("proxy.example", 8080)
    assert (unquote(parts.username), unquote(parts.password)) == ("a@b:c", SECRET)


def test_ssh_option(proxy_conf):
    conf = proxy_conf("proxy.example", "8080")
    assert conf.get_proxy_conf_for_ssh() == '-o "ProxyCommand=nc -X connect -x proxy.example:8080 %h %p"'
    with_user = proxy_conf("proxy.example", "8080", "bob", "p%w").get_proxy_conf_for_ssh()
    assert with_user == '-o "ProxyCommand=nc -X connect -x bob:p%%25w@proxy.example:8080 %h %p"'


@pytest.mark.parametrize("host, port", [
    ("evil.example;touch /tmp/x", "22"), ("$(reboot)", "22"), ("proxy.example", "22 && id"), ("proxy`id`", "1"),
])
def test_ssh_option_refuses_what_a_shell_would_run(proxy_conf, caplog_core, host, port):
    assert proxy_conf(host, port).get_proxy_conf_for_ssh() is None
    assert "Could not get proxy info" in [r.getMessage() for r in caplog_core.records]


def test_custom_ssh_option_wins(make_conf):
    conf = make_conf(user=network(proxy_custom_ssh="-o ProxyJump=jump"))
    assert conf.get_proxy_conf_for_ssh() == "-o ProxyJump=jump"


def test_apply_proxy_settings(proxy_conf, monkeypatch):
    for name in PROXY_VARIABLES:
        monkeypatch.setenv(name, "old")
    none = proxy_conf()
    none.apply_proxy_settings()
    assert all(os.environ[name] == "old" for name in PROXY_VARIABLES)
    monkeypatch.delenv("https_proxy")
    none.apply_proxy_settings(force_overwrite=True)
    assert not any(name in os.environ for name in PROXY_VARIABLES)
    proxy_conf("proxy.example", "80").apply_proxy_settings()
    assert [os.environ[name] for name in PROXY_VARIABLES] == ["http://proxy.example:80"] * 2 + [
        "https://proxy.example:80"] * 2


@pytest.mark.parametrize("kubernetes, expected", [(True, False), (False, True)])
def test_trust_local_certificates_auto(make_conf, user_file, monkeypatch, kubernetes, expected):
    if kubernetes:
        monkeypatch.setenv("KUBERNETES_SERVICE_HOST", "")
    else:
        monkeypatch.delenv("KUBERNETES_SERVICE_HOST", raising=False)
    conf = make_conf(user=network(trust_local_certificates="AUTO"))
    assert conf.network__trust_local_certificates is expected
    assert f"trust_local_certificates = {expected}\n" in user_file.read_text()


def test_password_never_in_file(make_conf, user_file, keyring_double):
    conf = make_conf(user=network(proxy_pwd="legacy"))
    assert conf.network__proxy_pwd == "legacy"
    conf.network__proxy_pwd = SECRET
    assert conf.network__proxy_pwd == SECRET
    assert "legacy" not in user_file.read_text() and SECRET not in user_file.read_text()
    assert keyring_double.values() == {SECRET}


def test_setters_compare_first(make_conf, user_file):
    conf = make_conf(user=network(proxy_host="proxy.example", proxy_port="80", bypass_ssl_verification="False"))
    assert conf.proxy_enabled is True
    before = user_file.read_text()
    conf.network__proxy_host = "proxy.example"
    conf.network__proxy_port = "80"
    conf.network__bypass_ssl_verification = False
    assert user_file.read_text() == before
    conf.network__proxy_host = ""
    assert conf.proxy_enabled is False
    conf.network__aws_custom_vpc = "vpc-1"
    conf.network__bypass_ssl_verification = True
    assert conf.get_requests_proxy_settings() == (None, False)
    text = user_file.read_text()
    assert "proxy_host = \n" in text and "aws_custom_vpc = vpc-1\n" in text and "bypass_ssl_verification = True\n" in text
