"""The `regions` entry: login and logout against the loopback console with core.conf read
back, the choice of the current and default region, regions from a worker configuration."""
import json

import pytest

from halvoracore.console_records import K8sConfig
from halvoracore.region_hub import Region, regions
from halvoracore.util import UnauthorizedError
from tests.region_hub.conftest import EMAIL


@pytest.fixture(autouse=True)
def fresh_current_region(monkeypatch):
    monkeypatch.setattr(regions, "_regions__last_region", None)


@pytest.fixture
def user(area):
    return area.add_user(EMAIL, password="pa55-word", username="ana")


def conf_text(settings):
    return settings.file.read_text()


def test_password_login_saves_no_secret_in_core_conf(console, settings, user, keyring_double, halvora_caplog):
    halvora_caplog.set_level("INFO", logger="halvora.core.sdk")
    region = regions.login(console.url, EMAIL, password="pa55-word", save_password=True)
    assert (region.key, region.refresh_token, region._access_token) == (f"ana@{console.host}", user, None)
    text = conf_text(settings)
    assert "pa55-word" not in text and user not in text
    assert not any(token in text for token in console.valid_tokens)
    assert {"pa55-word", user} <= keyring_double.values()
    (saved,) = settings.get_k8s_config_list()
    assert (saved.host_url, saved.username, saved.region_name, saved.cluster_name, saved.refresh_token,
            saved.password_in_plain_text, saved.access_token) == (
        console.url, "ana", "loop-region", "loop-cluster", user, "pa55-word", None)
    assert settings.k8s__default_region_key == region.key
    assert f"Logged in to region: {region.key}" in halvora_caplog.messages


@pytest.mark.parametrize("kw", [dict(password="pa55-word"), dict(save_password=True)])
def test_no_password_saved_unless_asked_with_one(console, settings, user, keyring_double, kw):
    regions.login(console.url, EMAIL, refresh_token=user, **kw)
    assert settings.get_k8s_config_list()[0].password_in_plain_text is None
    assert "pa55-word" not in keyring_double.values()


def test_login_without_saving(console, settings, user):
    region = regions.login(console.url, EMAIL, refresh_token=user, save_config=False)
    assert region.key == f"ana@{console.host}" and settings.get_k8s_config_list() == []


def test_repeated_login_keeps_one_record(console, settings, user, halvora_caplog):
    regions.login(console.url, EMAIL, refresh_token=user)
    regions.login(console.url, EMAIL, password="pa55-word")
    assert len(settings.get_k8s_config_list()) == 1
    assert "While saving region info, some regions appeared multiple times. Saved the last one." in halvora_caplog.messages


def test_refused_logins_save_nothing(console, settings, area, user):
    with pytest.raises(UnauthorizedError, match=f"^Unable to get access token for {EMAIL}"):
        regions.login(console.url, EMAIL, password="wrong")
    area.refuse["/console/api/central/clusterdefinition/"] = (500, {"detail": "down"})
    with pytest.raises(ConnectionError, match="^Could not connect to Halvora AI region. "):
        regions.login(console.url, EMAIL, refresh_token=user)
    area.refuse.clear()
    area.users[EMAIL]["username"] = None
    with pytest.raises(AssertionError, match="^Could not locate username for region: None@"):
        regions.login(console.url, EMAIL, refresh_token=user)
    assert settings.get_k8s_config_list() == []


def save(settings, *logins):
    settings.save_k8s_config_list([K8sConfig(host_url=url, email=email, username=name, refresh_token=token)
                                   for url, email, name, token in logins])


THREE = [("https://h.example.com", "a@x", "ana", "r1"), ("https://h.example.com", "b@x", "bob", "r2"),
         ("https://o.example.com", "a@x", "ana", "r3")]


@pytest.mark.parametrize("key, kept, line", [
    ("ana@h.example.com", ["bob@h.example.com", "ana@o.example.com"], "Logged out from region: ana@h.example.com"),
    ("https://h.example.com", ["ana@o.example.com"], "Logged out from regions: ana@h.example.com, bob@h.example.com"),
    ("@h.example.com", ["ana@o.example.com"], "Logged out from regions: ana@h.example.com, bob@h.example.com"),
    ("Ana@h.example.com", None, "No regions found to logout from."),
])
def test_logout_by_key(settings, halvora_caplog, key, kept, line):
    halvora_caplog.set_level("INFO", logger="halvora.core.sdk")
    save(settings, *THREE)
    before = conf_text(settings)
    regions.logout(key)
    assert line in halvora_caplog.messages
    if kept is None:
        assert conf_text(settings) == before
    else:
        assert [c.key for c in settings.get_k8s_config_list()] == kept


@pytest.mark.parametrize("count, line", [(3, "Logged out from all 3 regions."), (1, "Logged out from 1 region."),
                                         (0, "No regions found to logout from.")])
def test_logout_of_all(settings, halvora_caplog, count, line):
    halvora_caplog.set_level("INFO", logger="halvora.core.sdk")
    save(settings, *THREE[:count])
    regions.logout("ignored@h.example.com", all_regions=True)
    assert line in halvora_caplog.messages and settings.get_k8s_config_list() == []


def test_logout_needs_a_key(settings, halvora_caplog):
    regions.logout()
    assert halvora_caplog.messages[-1].startswith("Please provide a region key to logout from")
    with pytest.raises(ValueError):
        regions.logout("a@b@c")


def test_region_choice(settings, halvora_caplog):
    save(settings, ("https://n.example.com", "c@x", "cy", ""), *THREE)
    assert [r.key for r in regions.get_region_list()] == ["ana@h.example.com", "bob@h.example.com", "ana@o.example.com"]
    assert "Could not locate refresh token for region: cy@n.example.com" in halvora_caplog.messages
    current = regions.current_region()
    assert current.key == "ana@o.example.com" and regions.current_region() is current
    bob = regions.get_region("https://bob@h.example.com")
    assert regions.get_region() is bob and regions.get_region("bob@h.example.com") is bob
    assert regions.get_region("h.example.com").key == "ana@h.example.com"
    for key in ("Bob@h.example.com", "cy@n.example.com"):
        with pytest.raises(ConnectionError, match="^Could not locate region: "):
            regions.get_region(key)
    assert regions.set_default_region("bob@h.example.com") is True
    assert settings.k8s__default_region_key == "bob@h.example.com"
    assert regions.set_default_region("zed@h.example.com") is False


def test_no_region_at_all(settings):
    with pytest.raises(SystemError, match="^No region key provided and the default cannot be located"):
        regions.get_default_region()
    with pytest.raises(SystemError, match="^regions class cannot be instantiated. Please call methods directly, "
                                          r"e.g. regions.some_method\(\)$"):
        regions()
    assert regions.running_on_a_worker() is False


@pytest.mark.parametrize("config", [None, "", {}])
def test_factory_without_configuration_is_the_current_region(settings, config):
    save(settings, *THREE)
    assert regions.region_factory(config) is regions.current_region()


@pytest.mark.parametrize("config, key", [
    ({"url": "https://h.example.com", "service_url": "https://o.example.com", "username": "bob"}, "bob@h.example.com"),
    ({"service_url": "https://o.example.com", "email": "ana@x"}, "ana@o.example.com"),
    ({"url": "https://h.example.com"}, "ana@h.example.com"),
    ({"url": "https://h.example.com", "username": "", "email": "bob@x"}, "bob@h.example.com"),
    ({"worker_size": "s", "email": "", "refresh_token": "x"}, "ana@o.example.com"),
])
def test_factory_looks_up_saved_logins(settings, config, key):
    save(settings, *THREE)
    region = regions.region_factory(json.dumps(config))
    assert region.key == key


def test_factory_builds_a_region_from_credentials(settings):
    config = {"url": "https://z.example.com", "email": "zoe@x", "refresh_token": 5}
    a, b = regions.region_factory(config), regions.region_factory(config)
    assert a is not b and (a.key, a.refresh_token, a.url) == ("zoe@z.example.com", "5", "https://z.example.com")
    assert settings.get_k8s_config_list() == [] and regions._regions__last_region is None


@pytest.mark.parametrize("config, raised, text", [
    ({"url": "u", "email": ""}, AssertionError, "No email located"),
    ({"url": "u", "email": "nobody"}, ValueError, "Invalid email nobody"),
    ({"url": "u", "username": "x", "refresh_token": "r"}, ValueError, "If a refresh token is provided"),
    ({"url": "u", "email": "@x", "refresh_token": "r"}, AssertionError, "No username located"),
])
def test_factory_refusals(settings, config, raised, text):
    with pytest.raises(raised, match=text):
        regions.region_factory(config)


def test_shortcuts_forward_to_the_region(settings, monkeypatch):
    save(settings, *THREE)
    seen = []
    monkeypatch.setattr(Region, "create_worker", lambda self, *a, **k: seen.append(("create", self.key, a, k)))
    monkeypatch.setattr(Region, "get_or_create_worker", lambda self, *a, **k: seen.append(("get", self.key, a, k)))
    monkeypatch.setattr(Region, "run_task", lambda self, *a, **k: seen.append(("run", self.key, a, k)) or "x")
    config = {"url": "https://h.example.com", "username": "bob"}
    regions.create_worker(config, "ignored")
    regions.get_or_create_worker(config)
    assert regions.run_task("/code", "job.py", config, 1, x=2) is None
    assert seen == [("create", "bob@h.example.com", (config,), {}), ("get", "bob@h.example.com", (config,), {}),
                    ("run", "bob@h.example.com", (), {"code_dir_path": "/code", "file_name": "job.py",
                                                      "worker_config": config})]
    with pytest.raises(TypeError):
        regions.region_factory(config, 2)
