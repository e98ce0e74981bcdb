"""Model host addresses, outside and inside the cluster."""
import pytest

from halvoracore.console_records import ModelVersionInfo
from halvoracore.model_hosting import ModelHostUrlResolver

V = ModelVersionInfo.create_from_version("3")
SVC = "http://hlv-svc-modelhost-dk1.team-ns.svc.cluster.local:8000"


@pytest.mark.parametrize("host, version, get_meta, expected", [
    ("https://h.io", None, False, "https://h.io/p/m/"),
    ("https://h.io", None, True, "https://h.io/p/m/?get_meta=true"),
    ("https://h.io", V, False, "https://h.io/p/m/v3/"),
    ("https://h.io/", V, True, "https://h.io//p/m/v3/?get_meta=true"),
])
def test_model_url_on_the_class(host, version, get_meta, expected):
    assert ModelHostUrlResolver.resolve_model_url(host, "p", "m", version, get_meta) == expected


# The in-cluster decision, the same for the model host and the app host.
CLUSTER_CASES = [
    (False, ["h.io"], "https://h.io", False),
    (False, [], "https://h.svc.cluster.local", False),
    (True, ["other.io"], "https://h.io", False),
    (True, ["h.io"], "https://h.io", True),
    (True, [], "https://h.io/x.svc.cluster.local/", True),
    (True, ["h.io"], "https://h.io:8443", False),
    (True, ["h.io:8443"], "https://h.io:8443", True),
    (True, ["h.io"], "https://H.io", False),
]


@pytest.mark.parametrize("is_k8s, hosts, host, in_cluster", CLUSTER_CASES)
def test_upload_address_inside_or_outside_the_cluster(context, is_k8s, hosts, host, in_cluster):
    resolver = ModelHostUrlResolver()
    resolver.run_context = context(is_k8s, hosts, namespace="team-ns")
    info = resolver.resolve(original_host_url=host, deployment_key="dk1", prefix="p", model_name="m", version_info=V)
    base = SVC if in_cluster else host
    assert (info.upload_url, info.in_cluster) == (base + "/p/m/v3/?upload_model=true", in_cluster)
    assert info.model_url == host + "/p/m/v3/?get_meta=true"


def test_namespace_is_read_at_each_call(context):
    resolver = ModelHostUrlResolver()
    ctx = context(True, ["h.io"])
    resolver.run_context = ctx
    ctx.k8s_namespace = "a"
    assert resolver._get_base_url("https://h.io", "k") == ("http://hlv-svc-modelhost-k.a.svc.cluster.local:8000", True)
    ctx.k8s_namespace = "b"
    assert resolver._get_base_url("https://h.io", "k")[0].startswith("http://hlv-svc-modelhost-k.b.")
