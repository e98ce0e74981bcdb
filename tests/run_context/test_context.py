import base64
import json

import pytest

from halvoracore import run_context
from halvoracore.run_context import CoreContext

OUTSIDE = ["KUBERNETES_SERVICE_HOST", "CONTAINER_RUNNING", "container", "CONTAINER", "K8S_WORKER_NODE_INSTANCE_ID"]


@pytest.fixture
def context(monkeypatch):
    """Builds a context over exactly the given variables."""
    for name in OUTSIDE:
        monkeypatch.delenv(name, raising=False)

    def make(**env):
        for name, value in env.items():
            monkeypatch.setenv(name, value)
        return CoreContext()
    return make


def b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def test_singleton_is_a_plain_context():
    assert type(run_context.run_context_glbl) is CoreContext
    assert CoreContext.__bases__ == (object,)


@pytest.mark.parametrize("env, k8s, container, local_container", [
    ({}, False, False, False),
    ({"KUBERNETES_SERVICE_HOST": ""}, True, False, False),
    ({"container": "podman"}, False, True, True),
    ({"CONTAINER": ""}, False, True, True),
    ({"CONTAINER_RUNNING": "x", "KUBERNETES_SERVICE_HOST": "10.0.0.1"}, True, True, False),
])
def test_where_it_runs(context, env, k8s, container, local_container):
    ctx = context(**env)
    assert (ctx.is_k8s, ctx.is_container, ctx.is_local_container) == (k8s, container, local_container)


@pytest.mark.parametrize("value, expected", [
    ("True", True), ("TRUE", True), ("true", True), (" true", False), ("1", False), ("yes", False), ("", False),
])
def test_text_flags(context, value, expected):
    ctx = context(HLV_CORE_STATELESS=value, HLV_APPHOST=value)
    assert (ctx.is_stateless, ctx.running_on_apphost) == (expected, expected)


def test_flags_absent(context):
    ctx = context()
    assert (ctx.is_stateless, ctx.running_on_apphost, ctx.refresh_token) == (False, False, None)


def test_host_list_lower_cased_trimmed_in_order(context):
    ctx = context(HLV_K8S_HOSTS="  Halvora.Example.COM ,, ,APPS.LOCALHOST,halvora.example.com")
    assert ctx.k8s_host_list == ["halvora.example.com", "apps.localhost", "halvora.example.com"]
    assert ctx.k8s_host_list is not context().k8s_host_list


@pytest.mark.parametrize("env, prefix, worker, url, local", [
    ({}, "/", False, None, False),
    ({"K8S_WORKER_NODE_INSTANCE_ID": "w1"}, "/", True, None, False),
    ({"KUBERNETES_SERVICE_HOST": "", "K8S_WORKER_NODE_INSTANCE_ID": "w1", "HLV_K8S_HOSTS": "a.io,b.io"},
     "/wn/w1/", True, "https://a.io", False),
    ({"KUBERNETES_SERVICE_HOST": "", "K8S_WORKER_NODE_INSTANCE_ID": "", "HLV_K8S_HOSTS": "x.io, hlv.localhost",
      "HLV_PRIMARY_PROTOCOL": "http"}, "/wn//", True, "http://x.io", True),
])
def test_cluster_addresses(context, env, prefix, worker, url, local):
    ctx = context(**env)
    assert (ctx.url_prefix, ctx.is_worker, ctx.default_k8s_host_url, ctx.is_local_k8s) == (prefix, worker, url, local)


def test_cluster_without_worker_id_or_hosts_fails(context):
    ctx = context(KUBERNETES_SERVICE_HOST="")
    with pytest.raises(AssertionError) as err:
        ctx.url_prefix
    assert err.value.args == ()
    assert ctx.k8s_host_list == [] and ctx.is_local_k8s is False
    with pytest.raises(IndexError):
        ctx.default_k8s_host_url


@pytest.mark.parametrize("env, expected", [
    ({}, "http://hlv-svc-console.hlv-ns.svc.cluster.local:8000"),
    ({"HLV_NAMESPACE": "team"}, "http://hlv-svc-console.team.svc.cluster.local:8000"),
])
def test_internal_console_address(context, env, expected):
    assert context(**env).internal_k8s_url == expected


@pytest.mark.parametrize("env, expected", [
    ({"HLV_USERNAME": "ann", "HLV_USER_EMAIL": "bob@x.io"}, "ann"),
    ({"HLV_USERNAME": "", "HLV_USER_EMAIL": "no-at-sign"}, "no-at-sign"),
    ({"HLV_USER_EMAIL": "a@b@c"}, "a"),
    ({"HLV_USER_EMAIL": ""}, "halvora_ai"),
    ({}, "unknown"),
])
def test_username(context, env, expected):
    ctx = context(**env)
    assert ctx.username == expected
    assert ctx.user_email == env.get("HLV_USER_EMAIL", "unknown@halvora.ai")


def test_username_error_goes_to_stderr(context, capsys):
    class Broken(CoreContext):
        @property
        def user_email(self):
            raise RuntimeError("no mail")

    ctx = Broken()
    assert ctx.username == "halvora_ai"
    assert capsys.readouterr().err == "Could not get username. no mail\n"


@pytest.mark.parametrize("value, conf, distributed", [
    (None, None, False),
    ("", None, False),
    (b64("null"), None, False),
    (b64('{"workers": 3, "name": "d\u00e9mo"}')[:8] + "\n" + b64('{"workers": 3, "name": "d\u00e9mo"}')[8:],
     {"workers": 3, "name": "d\u00e9mo"}, True),
])
def test_distributed_conf(context, value, conf, distributed):
    ctx = context(**({} if value is None else {"HLV_DISTRIBUTED_CONF": value}))
    assert (ctx.distributed_conf_dict, ctx.distributed_worker) == (conf, distributed)


def test_distributed_conf_not_json_fails(context):
    with pytest.raises(json.JSONDecodeError):
        context(HLV_DISTRIBUTED_CONF=b64("{nope")).distributed_conf_dict


@pytest.mark.parametrize("value, expected", [(None, None), (" 42 ", 42), ("-7", -7)])
def test_app_id(context, value, expected):
    assert context(**({} if value is None else {"HLV_APP_ID": value})).apphost_app_id == expected


@pytest.mark.parametrize("value", ["", "abc", "4.2"])
def test_app_id_not_an_integer(context, value):
    with pytest.raises(ValueError):
        context(HLV_APP_ID=value).apphost_app_id


def test_app_settings_defaults_and_values(context):
    ctx = context()
    assert (ctx.apphost_app_prefix, ctx.apphost_app_name, ctx.apphost_app_version, ctx.jwt_issuer,
            ctx.primary_network_protocol, ctx.k8s_namespace, ctx.k8s_worker_node_instance_id) == (
        "", "", "", "", "https", "hlv-ns", None)
    ctx = context(HLV_APP_PREFIX="/p", HLV_APP_NAME=" N ", HLV_APP_VERSION="2", HLV_JWT_ISSUER="iss")
    assert (ctx.apphost_app_prefix, ctx.apphost_app_name, ctx.apphost_app_version, ctx.jwt_issuer) == (
        "/p", " N ", "2", "iss")


def test_jwt_public_key_is_cached_after_first_success(context, monkeypatch):
    ctx = context()
    with pytest.raises(SystemError) as err:
        ctx.jwt_public_key
    assert str(err.value) == "HLV_JWT_PUBLIC_KEY os env key not defined"
    monkeypatch.setenv("HLV_JWT_PUBLIC_KEY", "not base64 \u00e9")
    with pytest.raises(ValueError):
        ctx.jwt_public_key
    monkeypatch.setenv("HLV_JWT_PUBLIC_KEY", b64("-----BEGIN KEY-----\nabc"))
    assert ctx.jwt_public_key == "-----BEGIN KEY-----\nabc"
    monkeypatch.setenv("HLV_JWT_PUBLIC_KEY", b64("other"))
    assert ctx.jwt_public_key == "-----BEGIN KEY-----\nabc"


def test_construction_facts_keep_the_start(context, monkeypatch):
    ctx = context(HLV_API_TOKEN="", HLV_K8S_HOSTS="a.io", HLV_NAMESPACE="one")
    for name in ("KUBERNETES_SERVICE_HOST", "container", "HLV_CORE_STATELESS"):
        monkeypatch.setenv(name, "true")
    monkeypatch.setenv("HLV_API_TOKEN", "tok")
    monkeypatch.setenv("HLV_K8S_HOSTS", "b.io")
    monkeypatch.setenv("HLV_NAMESPACE", "two")
    assert (ctx.is_k8s, ctx.is_container, ctx.is_stateless, ctx.k8s_host_list, ctx.refresh_token) == (
        False, False, False, ["a.io"], "")
    assert ctx.k8s_namespace == "two"


def test_properties_are_read_only(context):
    with pytest.raises(AttributeError):
        context().username = "x"
