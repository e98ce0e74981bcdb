"""A region's identity, equality, listing forms, logout and default."""
import pytest

from halvoracore.console_records import K8sConfig
from halvoracore.region_hub import Region, regions


@pytest.mark.parametrize("url, host_dns", [
    ("https://console.example.com", "console.example.com"),
    ("http://console.example.com", "console.example.com"),
    ("https://console.example.com:8443/base/", "console.example.com:8443/base/"),
    ("console.example.com", "console.example.com"),
    ("https://a.example.com/http://b", "a.example.com/b"),
])
def test_host_dns_and_key(settings, url, host_dns):
    region = Region(url, "e@x", "ana", "rt")
    assert (region.host_dns, region.key) == (host_dns, "ana@" + host_dns)


def test_equality_by_key_and_no_hash(settings):
    a = Region("https://h.example.com", "a@x", "ana", "r1")
    b = Region("http://h.example.com", "b@x", "ana", "r2", access_token="t")
    assert a == b and not (a != b)
    assert a != Region("https://h.example.com", "a@x", "bob", "r1")
    for other in (None, a.key):
        with pytest.raises(AttributeError, match="Not comparing to a region object"):
            a == other  # noqa: B015
    with pytest.raises(TypeError):
        {a}


def test_region_without_user(settings):
    region = Region("https://h.example.com", refresh_token="rt")
    assert region.key == "None@h.example.com"
    assert str(region) == "None@h.example.com,https://h.example.com,None,None,False"
    assert region.get_csv_header() == "key,url,username,email,is_default"


def test_listing_forms(settings, halvora_caplog):
    region = Region("https://h.example.com", "a@x\nb", "ana", "rt")
    assert str(region) == "ana@h.example.com,https://h.example.com,ana,a@x b,False"
    assert repr(region).splitlines() == ["key: ana@h.example.com", "url: https://h.example.com", "username: ana",
                                         "email: a@x b", "is_default: False"]
    comma = Region("https://h.example.com/a,b", "e", "ana", "rt")
    assert repr(comma) == str(comma)
    assert "Header items do not match" in halvora_caplog.text


def test_k8s_region_is_the_console_clients_and_kept(settings):
    region = Region("https://h.example.com", "a@x", "ana", "rt", access_token=None)
    first = region.get_k8s_region()
    region.url = "https://other.example.com"
    assert region.get_k8s_region() is first is region._console_client.region
    assert first.k8s_config.host_url == "https://h.example.com"


def test_caches_start_empty_and_never_loaded(settings):
    region = Region("https://h.example.com", "a@x", "ana", "rt")
    for name in ("addon_list", "worker_list", "model_list", "connection_list", "worker_image_list"):
        assert list(getattr(region, f"_Region__{name}")) == []
        assert getattr(region, f"_Region__{name}_last_loaded") is None


def saved(*logins):
    return [K8sConfig(host_url=url, email=email, username=user, refresh_token="rt-" + user) for url, email, user in logins]


def test_is_default_follows_the_setting_and_set_default(settings, halvora_caplog):
    halvora_caplog.set_level("INFO")
    region = Region("https://h.example.com", "a@x", "ana", "rt")
    assert not region.is_default
    region.set_default()
    assert region.is_default and settings.k8s__default_region_key == "ana@h.example.com"
    assert "Changed default region to: ana@h.example.com" in halvora_caplog.messages
    settings.k8s__default_region_key = "bob@h.example.com"
    assert not region.is_default


def test_logout_removes_every_matching_login(settings, halvora_caplog):
    halvora_caplog.set_level("INFO")
    settings.save_k8s_config_list(saved(("https://h.example.com", "a@x", "ana"), ("https://h.example.com", "b@x", "ana"),
                                        ("https://h.example.com", "c@x", "Ana"), ("https://o.example.com", "a@x", "ana")))
    region = Region("https://h.example.com", "a@x", "ana", "rt")
    region.logout()
    assert [c.key for c in settings.get_k8s_config_list()] == ["Ana@h.example.com", "ana@o.example.com"]
    assert settings.k8s__default_region_key == "ana@o.example.com"
    assert region.refresh_token == ""
    assert "Logged out from region: ana@h.example.com." in halvora_caplog.messages


def test_logout_of_an_unsaved_region_changes_nothing(settings, halvora_caplog):
    region = Region("https://h.example.com", "a@x", "ana", "rt")
    region.logout()
    assert region.refresh_token == "rt" and settings.get_k8s_config_list() == []
    assert "Could not logout from region: ana@h.example.com." in halvora_caplog.messages


def test_module_defines_the_two_classes():
    import halvoracore.region_hub as module

    assert Region.__module__ == regions.__module__ == "halvoracore.region_hub"
    assert Region.logger.name == "halvora.core.sdk"
    assert regions._regions__last_region is None or isinstance(regions._regions__last_region, Region)
    assert not hasattr(module, "logger")
