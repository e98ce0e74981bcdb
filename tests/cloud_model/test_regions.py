"""Regions: kinds, identities, dictionary forms, and the region registry."""
import hashlib
import threading
import uuid

import pytest

from halvoracore import cloud_model as cm
from halvoracore.console_records import K8sConfig


def k8s_config(host="https://console.prod.example", email="ann@example.com", username="ann",
               region_name="eu-west-1", cluster_name="prod"):
    return K8sConfig(host_url=host, email=email, username=username, region_name=region_name,
                     cluster_name=cluster_name)


class FakeSettings:
    def __init__(self, configs):
        self.configs = configs
        self.calls = 0

    def get_k8s_config_list(self):
        self.calls += 1
        return list(self.configs)


@pytest.fixture
def settings(monkeypatch):
    """The registry's settings, with no cluster configured; the cache starts unbuilt."""
    fake = FakeSettings([])
    monkeypatch.setattr(cm, "core_settings_glbl", fake)
    cm.CloudRegions.reset_region_list()
    yield fake
    cm.CloudRegions.reset_region_list()


def test_aws_region_identity():
    region = cm.AWSRegion("us-east-1", "AWS US East (N. Virginia)", "AWS N. Virginia")
    digest = hashlib.md5(b"AWS-us-east-1").hexdigest()
    assert region.hash_text == "AWS-us-east-1"
    assert region.hash_key == digest
    assert region.uuid == str(uuid.UUID(hex=digest))
    assert region.uuid.replace("-", "") == digest
    assert [len(part) for part in region.uuid.split("-")] == [8, 4, 4, 4, 12]
    assert str(region) == "AWS US East (N. Virginia)"


def test_uuid_keeps_the_digest_bits():
    # No version or variant bits are forced into the digest.
    region = cm.CloudRegion("x", "y", "l", "s")
    assert region.uuid.replace("-", "") == hashlib.md5(b"x-y").hexdigest()


def test_local_region():
    region = cm.LocalRegion(k8s_config())
    assert (region.cloud, region.name, region.long_name, region.short_name) == (
        "local", "local", "Local File System", "Local")
    assert region.hash_text == "local-local"
    assert str(region) == "Local File System"
    assert list(region.to_dict()) == ["cloud", "name", "long_name", "short_name"]
    assert cm.LocalRegion().k8s_config is None


@pytest.mark.parametrize("region, expected", [
    (cm.CloudRegion("AWS", "us-east-1", "l", "s"), (False, False, False, False)),
    (cm.AWSRegion("us-east-1", "l", "s"), (False, False, True, False)),
    (cm.LocalRegion(), (True, False, False, False)),
    (cm.K8sRegion(k8s_config()), (False, False, False, True)),
])
def test_kind_predicates(region, expected):
    assert (region.is_local, region.is_local_container, region.is_aws, region.is_k8s) == expected


@pytest.mark.parametrize("names", [{}, {"name": "", "long_name": "", "short_name": ""},
                                   {"name": None, "long_name": None, "short_name": None}])
def test_k8s_region_names_default(names):
    region = cm.K8sRegion(k8s_config(), **names)
    assert (region.cloud, region.name, region.long_name, region.short_name) == ("k8s", "k8s", "k8s", "k8s")


def test_k8s_region_identity_and_text():
    config = k8s_config()
    region = cm.K8sRegion(config, "eu-west-1", "prod (eu-west-1)", "eu-west-1")
    assert region.hash_text == config.hash_text
    assert region.hash_key == config.hash_key
    assert region.uuid == str(uuid.UUID(config.hash_key))
    assert str(region) == "ann@console.prod.example"
    assert region.username == "ann"


def test_aws_region_round_trip_is_base_kind():
    region = cm.AWSRegion("eu-west-1", "AWS Europe (Ireland)", "AWS Ireland")
    d = region.to_dict()
    assert d == {"cloud": "AWS", "name": "eu-west-1", "long_name": "AWS Europe (Ireland)",
                 "short_name": "AWS Ireland"}
    back = cm.CloudRegion.from_dict(d)
    assert type(back) is cm.CloudRegion
    assert back == region
    assert (back.hash_key, back.uuid, str(back)) == (region.hash_key, region.uuid, str(region))
    assert not back.is_aws


def test_k8s_region_round_trip():
    region = cm.K8sRegion(k8s_config(), "eu-west-1", "prod (eu-west-1)", "EU")
    d = region.to_dict()
    assert list(d) == ["cloud", "name", "long_name", "short_name", "k8s_config"]
    assert d["k8s_config"] == region.k8s_config.to_dict()
    back = cm.CloudRegion.from_dict(d)
    assert type(back) is cm.K8sRegion
    assert (back.name, back.long_name, back.short_name) == ("eu-west-1", "prod (eu-west-1)", "EU")
    assert back.hash_key == region.hash_key
    assert back.k8s_config is not region.k8s_config


def test_cloud_differing_in_case_is_not_k8s():
    d = {"cloud": "K8S", "name": "eu", "long_name": "l", "short_name": "s"}
    back = cm.CloudRegion.from_dict(d)
    assert type(back) is cm.CloudRegion
    assert back.cloud == "K8S"


@pytest.mark.parametrize("missing", ["cloud", "name", "long_name", "short_name"])
def test_from_dict_missing_key(missing):
    d = {"cloud": "AWS", "name": "eu", "long_name": "l", "short_name": "s"}
    del d[missing]
    with pytest.raises(KeyError, match=missing):
        cm.CloudRegion.from_dict(d)


def test_k8s_from_dict_needs_its_config():
    with pytest.raises(KeyError, match="k8s_config"):
        cm.CloudRegion.from_dict({"cloud": "k8s", "name": "eu", "long_name": "l", "short_name": "s"})


def test_equality():
    a = cm.K8sRegion(k8s_config(host="https://a.example"), "eu-west-1")
    b = cm.K8sRegion(k8s_config(host="https://b.example"), "eu-west-1")
    assert a == b and a.hash_key != b.hash_key
    assert cm.AWSRegion("eu", "l", "s") == cm.CloudRegion("AWS", "eu", "other", "names")
    assert cm.AWSRegion("eu", "l", "s") != cm.AWSRegion("EU", "l", "s")
    for other in ("AWS-eu", None, object(), cm.CloudInstanceTypeDef.get_empty_aws()):
        assert cm.AWSRegion("eu", "l", "s") != other
    with pytest.raises(TypeError):
        hash(cm.LocalRegion())


def test_username_falls_back(monkeypatch, capsys):
    import getpass

    def no_login():
        raise OSError("no login name")

    monkeypatch.setattr(getpass, "getuser", no_login)
    assert cm.LocalRegion().username == "halvora_ai"
    assert cm.K8sRegion(None).username == "halvora_ai"
    assert capsys.readouterr().out == (
        "ERROR: Could not get user name from k8s_config. Err: 'NoneType' object has no attribute 'username'\n")


def test_username_is_login_name(monkeypatch):
    import getpass

    monkeypatch.setattr(getpass, "getuser", lambda: "bob")
    assert cm.AWSRegion("eu", "l", "s").username == "bob"
    assert cm.K8sRegion(k8s_config(username="")).username == ""


def test_k8s_region_without_config_fails_on_identity():
    region = cm.K8sRegion(None)
    for read in (lambda: region.hash_key, lambda: region.uuid, region.to_dict, lambda: str(region)):
        with pytest.raises(AttributeError):
            read()


# ------------------------------------------------------------ registry

def test_aws_regions():
    first, second = cm.CloudRegions.get_aws_regions(), cm.CloudRegions.get_aws_regions()
    assert first is not second and first[0] is not second[0]
    assert len(first) == 26
    assert all(type(r) is cm.AWSRegion and r.cloud == "AWS" for r in first)
    assert (first[0].name, first[-1].name) == ("us-east-1", "us-gov-west-1")
    assert [r.name for r in first] == [r.name for r in second]
    sao_paulo = next(r for r in first if r.name == "sa-east-1")
    assert (sao_paulo.long_name, sao_paulo.short_name) == ("AWS South America (São Paulo)", "AWS São Paulo")


def test_k8s_regions_names(settings):
    settings.configs = [k8s_config(cluster_name="prod", region_name="eu-west-1"),
                        k8s_config(cluster_name="dev", region_name=""),
                        k8s_config(cluster_name=None, region_name=None)]
    regions = cm.CloudRegions.get_k8s_regions()
    assert [(r.name, r.long_name, r.short_name) for r in regions] == [
        ("eu-west-1", "prod (eu-west-1)", "eu-west-1"), ("k8s", "dev", "k8s"), ("k8s", "k8s", "k8s")]
    assert [r.k8s_config for r in regions] == settings.configs


def test_available_list_is_cached_until_reset(settings):
    assert cm.CloudRegions._region_list is None
    first = cm.CloudRegions.get_available_regions_list()
    assert first == [] and cm.CloudRegions._region_list is first
    settings.configs = [k8s_config()]
    assert cm.CloudRegions.get_available_regions_list() is first
    assert settings.calls == 1
    cm.CloudRegions.reset_region_list()
    rebuilt = cm.CloudRegions.get_available_regions_list()
    assert rebuilt is not first and [r.name for r in rebuilt] == ["eu-west-1"]


def test_find_and_find_with_hash_key(settings):
    first = k8s_config(host="https://a.example", region_name="eu-west-1")
    second = k8s_config(host="https://b.example", region_name="eu-west-1")
    settings.configs = [first, second]
    found = cm.CloudRegions.find("K8S", "EU-WEST-1")
    assert found.k8s_config is first
    assert cm.CloudRegions.find_with_hash_key(second.hash_key).k8s_config is second
    assert cm.CloudRegions.find_with_hash_key(second.hash_key.upper()) is None
    with pytest.raises(SystemError, match=r"^Could not find AWS US-EAST-1$"):
        cm.CloudRegions.find("AWS", "US-EAST-1")


def test_empty_registry(settings):
    with pytest.raises(SystemError, match="^Could not find local container$"):
        cm.CloudRegions.find("local", "container")
    assert cm.CloudRegions.find_with_hash_key(cm.LocalRegion().hash_key) is None


def test_local_region_is_new_each_time():
    first = cm.CloudRegions.get_local_region()
    assert type(first) is cm.LocalRegion and first is not cm.CloudRegions.get_local_region()


def test_set_region_list_keeps_the_list(settings):
    regions = [cm.LocalRegion()]
    cm.CloudRegions._set_region_list(regions)
    assert cm.CloudRegions.get_available_regions_list() is regions
    assert settings.calls == 0


def test_lock_time_out_leaves_the_list(settings):
    regions = [cm.LocalRegion()]
    cm.CloudRegions._set_region_list(regions)
    lock = cm.CloudRegions._region_list_lock
    lock.acquire()
    try:
        with pytest.raises(TimeoutError) as raised:
            cm.CloudRegions.reset_region_list()
    finally:
        lock.release()
    assert raised.value.args == ()
    assert cm.CloudRegions._region_list is regions
    assert lock.acquire(blocking=False)
    lock.release()


def test_lock_waited_for(settings):
    cm.CloudRegions._set_region_list([])
    lock = cm.CloudRegions._region_list_lock
    lock.acquire()
    threading.Timer(0.2, lock.release).start()
    cm.CloudRegions.reset_region_list()
    assert cm.CloudRegions._region_list is None


A, B = cm.AWSRegion("a", "l", "s"), cm.AWSRegion("b", "l", "s")


@pytest.mark.parametrize("first, second, same", [
    ([], [], False),
    (None, [A], False),
    ([A], None, False),
    ([A, B], [B, A], False),
    ([A], [A, B], False),
    ([A, B], [A, B], True),
    ([A], [cm.CloudRegion("AWS", "a", "other", "names")], True),
])
def test_are_region_lists_same(first, second, same):
    assert cm.CloudRegions.are_region_lists_same(first, second) is same
