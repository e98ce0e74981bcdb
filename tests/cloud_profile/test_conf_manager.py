"""CloudConfManager: the saved accounts in "core.conf", the default account and start-up."""
import logging

import pytest

from halvoracore import core_settings
from halvoracore.cloud_model import AWSRegion
from halvoracore.cloud_profile import CloudConf, CloudConfManager
from halvoracore.util import SSOError


def keys(user, secret="SK", region=None):
    return CloudConf(user_name=user, access_key="AK-" + user, secret_key=secret, cloud_region_name=region)


def stored(*sections, default="0"):
    text = f"[cloud]\ndefault_config = {default}\n"
    for i, body in enumerate(sections):
        text += f"[cloud_config_{i}]\n{body}\n"
    return text


def users(accounts):
    return [a.user_name for a in accounts]


def manager_messages(log):
    return [(r.levelno, r.getMessage()) for r in log.records if r.name == "halvora.core"]


# -- saving and reading the list -----------------------------------------------------------

def test_accounts_go_to_numbered_sections_with_the_secret_in_the_credential_store(settings, conf_file,
                                                                                 keyring_double):
    settings()
    CloudConfManager().set_cloud_config_list([keys("ada", "SECRET-A", "us-east-1"), keys("bob", "SECRET-B")], 1)
    text = conf_file.read_text()
    assert "[cloud_config_0]" in text and "[cloud_config_1]" in text
    assert "SECRET" not in text and {"SECRET-A", "SECRET-B"} <= keyring_double.values()
    settings()
    again = CloudConfManager().get_cloud_config_list()
    assert users(again) == ["ada", "bob"] and [a.secret_key for a in again] == ["SECRET-A", "SECRET-B"]
    assert again[0].cloud_region_name == "us-east-1"
    assert core_settings.core_settings_glbl.cloud__default_config_index == 1


def test_a_plain_secret_is_read_and_stored_protected_on_the_next_save(settings, conf_file):
    settings(stored("access_key = AK\nsecret_key = OLD-PLAIN\ncolour = blue"))
    manager = CloudConfManager()
    [account] = manager.get_cloud_config_list()
    assert account.secret_key == "OLD-PLAIN"
    manager.set_cloud_config_list([account])
    text = conf_file.read_text()
    assert "OLD-PLAIN" not in text and "colour" not in text
    settings()
    assert CloudConfManager().get_cloud_config_list()[0].secret_key == "OLD-PLAIN"


def test_no_saved_accounts(settings, regions):
    settings()
    manager = CloudConfManager()
    assert manager.get_cloud_config_list() == []
    assert manager.get_cloud_profile(regions[0]) is None


def test_an_entry_without_credentials_fails_the_whole_list(settings):
    settings(stored("profile = dev", "user_name = ada"))
    with pytest.raises(OSError, match="AWS local profile or HLV profile is not valid"):
        CloudConfManager().get_cloud_config_list()


def test_the_account_of_a_region_is_the_first_stored_one(settings, regions):
    settings()
    manager = CloudConfManager()
    manager.set_cloud_config_list([keys("nobody"), keys("ada", region="us-east-1"), keys("bob", region="us-east-1")])
    assert manager.get_cloud_profile(AWSRegion("us-east-1", "other", "names")).user_name == "ada"
    assert manager.get_cloud_profile(None).user_name == "nobody"
    assert manager.get_cloud_profile(regions[1]) is None


# -- the default account -------------------------------------------------------------------

@pytest.mark.parametrize("default", ["-1", "2"])
def test_no_default_when_the_index_points_at_no_account(settings, ready_calls, default):
    settings(stored("profile = a", "profile = b", default=default))
    assert CloudConfManager().get_default_cloud_profile() is None


def test_the_default_is_the_account_at_the_stored_index(settings, ready_calls):
    settings(stored("profile = a", "profile = b", default="1"))
    assert CloudConfManager().get_default_cloud_profile().profile == "b"


def test_saving_without_an_index_keeps_the_stored_one(settings):
    settings(stored("profile = a", "profile = b", default="1"))
    manager = CloudConfManager()
    manager.set_cloud_config_list([keys("x"), keys("y")])
    assert core_settings.core_settings_glbl.cloud__default_config_index == 1
    manager.set_cloud_config_list([keys("x")], 0)
    assert core_settings.core_settings_glbl.cloud__default_config_index == 0


# -- deleting ------------------------------------------------------------------------------

@pytest.mark.parametrize("saved, default, delete, left, new_default", [
    (["a", "b", "c"], 1, "b", ["a", "c"], 0),
    (["a"], 0, "a", [], -1),
    (["a", "b", "c"], 2, "a", ["b", "c"], 1),
    (["a", "b", "c"], 1, "c", ["a", "b"], 1),
    (["a", "b", "a"], 2, "a", ["b", "a"], 1),
])
def test_deleting_an_account_and_what_becomes_the_default(settings, saved, default, delete, left, new_default):
    settings()
    manager = CloudConfManager()
    manager.set_cloud_config_list([keys(u) for u in saved], default)
    assert manager.delete_cloud_config(keys(delete, secret="other")) is True
    assert users(manager.get_cloud_config_list()) == left
    assert core_settings.core_settings_glbl.cloud__default_config_index == new_default


def test_deleting_an_account_that_is_not_saved_touches_nothing(settings, conf_file):
    settings()
    manager = CloudConfManager()
    manager.set_cloud_config_list([keys("a")], 0)
    before = conf_file.read_text()
    assert manager.delete_cloud_config(keys("zed")) is False
    assert conf_file.read_text() == before


def test_deleting_needs_an_account(settings):
    settings()
    with pytest.raises(AssertionError, match="^You must provide a cloud conf to delete$"):
        CloudConfManager().delete_cloud_config(None)


# -- start-up and profiles -----------------------------------------------------------------

def test_start_up_without_a_default_logs_nothing(settings, core_log, ready_calls):
    settings(stored(default="-1"))
    CloudConfManager()
    assert manager_messages(core_log) == [] and ready_calls == []


def test_start_up_prepares_the_default_accounts_credentials(settings, ready_calls):
    settings(stored("profile = dev"))
    manager = CloudConfManager()
    assert ready_calls == ["dev"]
    assert manager.core_settings is core_settings.core_settings_glbl and manager.logger.name == "halvora.core"


@pytest.mark.parametrize("section, error, message", [
    ("user_name = ada\naccess_key = AK\nsecret_key = TOPSECRET", None,
     (logging.WARNING, "Could not get default cloud conf")),
    ("profile = dev", SSOError("expired"), (logging.WARNING, "SSO Login feature is disabled.")),
    ("profile = dev", RuntimeError("no SDK"), (logging.ERROR, "Could not startup CloudConfManager")),
])
def test_a_failing_start_up_is_logged_and_construction_completes(settings, core_log, ready_calls, section, error,
                                                                 message):
    settings(stored(section.replace("access_key = AK\n", "") if error is None else section))
    ready_calls.error = error
    CloudConfManager()
    assert manager_messages(core_log)[-1] == message
    assert "TOPSECRET" not in core_log.text


def test_from_profile_prepares_an_unsaved_account(settings, conf_file, ready_calls):
    settings()
    manager = CloudConfManager()
    account = manager.from_profile("dev")
    assert ready_calls == ["dev"] and account.profile == "dev" and manager.get_cloud_config_list() == []


def test_from_profile_keeps_the_account_after_an_sso_failure_only(settings, core_log, ready_calls):
    settings()
    manager = CloudConfManager()
    ready_calls.error = SSOError("expired")
    assert manager.from_profile("dev").profile == "dev"
    assert manager_messages(core_log)[-1] == (logging.WARNING, "SSO Login feature is disabled.")
    ready_calls.error = RuntimeError("no SDK")
    with pytest.raises(RuntimeError):
        manager.from_profile("dev")
    with pytest.raises(OSError, match="AWS local profile or HLV profile is not valid"):
        manager.from_profile("")
