"""Saved accounts over a settings file of their own, a fixed region list and no real credential store."""

import pytest

from halvoracore import cloud_model, core_settings
from tests.fakes.core_settings_keyring import keyring_double  # noqa: F401

US_EAST = ("us-east-1", "US East (N. Virginia)", "use1")
EU_WEST = ("eu-west-1", "EU (Ireland)", "euw1")


@pytest.fixture(autouse=True)
def regions():
    """The process-wide region list holds two AWS regions for every test."""
    listed = [cloud_model.AWSRegion(*US_EAST), cloud_model.AWSRegion(*EU_WEST)]
    cloud_model.CloudRegions._set_region_list(listed)
    yield listed
    cloud_model.CloudRegions.reset_region_list()


@pytest.fixture
def conf_file(tmp_path, monkeypatch):
    home = tmp_path / "home"
    (home / ".halvora").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    return home / ".halvora" / "core.conf"


@pytest.fixture
def settings(conf_file, monkeypatch):
    """settings(text=None): a fresh CoreConf over `text` that stands in for core_settings_glbl."""

    def make(text=None):
        if text is not None:
            conf_file.write_text(text)
        fresh = core_settings.CoreConf()
        monkeypatch.setattr(core_settings, "core_settings_glbl", fresh)
        return fresh

    return make


@pytest.fixture
def ready_calls(monkeypatch):
    """Records each get_ready of AWS credentials; `ready_calls.error` makes it raise."""

    class Calls(list):
        error = None

    calls = Calls()

    def get_ready(self):
        calls.append(self.aws_profile)
        if calls.error is not None:
            raise calls.error

    monkeypatch.setattr(cloud_model.AWSCloudAuth, "get_ready", get_ready)
    return calls


@pytest.fixture
def core_log(halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core")
    return halvora_caplog
