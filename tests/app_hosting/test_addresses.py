"""App host addresses, outside and inside the cluster."""
import pytest

from halvoracore.app_hosting import AppHostUrlInfo, AppHostUrlResolver
from halvoracore.console_records import AppVersionInfo
from tests.model_hosting.test_addresses import CLUSTER_CASES

V = AppVersionInfo.create_from_version("4")
SVC = "http://hlv-svc-apphost-api-9-v4.team-ns.svc.cluster.local:8000"


@pytest.mark.parametrize("host, version, expected", [
    ("https://h.io", None, "https://h.io/p/a/"),
    ("https://h.io", V, "https://h.io/p/a/v4/"),
    ("https://h.io/", V, "https://h.io//p/a/v4/"),
])
def test_ui_url_on_the_class(host, version, expected):
    assert AppHostUrlResolver.resolve_ui_url(host, "p", "a", version) == expected


@pytest.mark.parametrize("is_k8s, hosts, host, in_cluster", CLUSTER_CASES)
def test_addresses_inside_or_outside_the_cluster(context, is_k8s, hosts, host, in_cluster):
    resolver = AppHostUrlResolver()
    resolver.run_context = context(is_k8s, hosts, namespace="team-ns")
    info = resolver.resolve(original_host_url=host, prefix="p", app_name="a", version_info=V, app_id=9)
    internal = (SVC if in_cluster else host) + "/p/a/api/v4/"
    assert (info.internal_api_url, info.in_cluster, info.version) == (internal, in_cluster, "4")
    assert info.upload_url == internal + "?hlv_sys_task=upload&hlv_sys_params=4"
    assert info.ping_url == internal + "?hlv_sys_task=ping"
    assert info.meta_url == internal + "?hlv_sys_task=meta"
    assert (info.ui_url, info.api_url) == (host + "/p/a/v4/", host + "/p/a/api/v4/")


@pytest.mark.parametrize("ui_url, version, api_url", [
    ("https://h.io/v4/a/v4/", "4", "https://h.io/v4/a/api/v4/"),
    ("https://h.io/p/a/beta/", "4", "https://h.io/p/a/beta/"),
    ("https://h.io/p/a/v4/", "", "https://h.io/p/a/v4/"),
])
def test_api_url_turns_only_the_last_version_segment(ui_url, version, api_url):
    info = AppHostUrlInfo("i/", ui_url, version)
    assert info.api_url == api_url
    with pytest.raises(AttributeError):
        info.api_url = "x"
