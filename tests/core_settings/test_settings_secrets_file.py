"""Secrets on a machine without a working keyring: an owner-only file beside "core.conf"."""
import json
import logging
import os
import stat

import pytest

from halvoracore import core_settings

SECRETS = "credentials.json"


def mode(path):
    return stat.S_IMODE(path.lstat().st_mode)


def warnings_about(caplog, path):
    return [r for r in caplog.records if r.levelno == logging.WARNING and str(path) in r.getMessage()]


def test_without_a_backend_secrets_go_to_an_owner_only_file(make_conf, user_file, keyring_double, caplog_core):
    keyring_double.broken = True
    conf = make_conf()
    conf.cloud_config_list = [{"profile": "p", "secret_key": "S3CR3T"}]
    conf.network__proxy_pwd = "PROXY-PW"
    secrets = user_file.with_name(SECRETS)
    stored = json.loads(secrets.read_text())
    assert sorted(stored.values()) == ["PROXY-PW", "S3CR3T"] and stored["network/proxy_pwd"] == "PROXY-PW"
    assert mode(secrets) == 0o600 and mode(secrets.parent) == 0o700
    assert "S3CR3T" not in user_file.read_text() and "PROXY-PW" not in user_file.read_text()
    assert "S3CR3T" not in caplog_core.text and "PROXY-PW" not in caplog_core.text
    [warning] = warnings_about(caplog_core, secrets)
    assert warning.getMessage() == ("The credential store is not available (NoKeyringError); "
                                    f"secrets are kept in the owner-only file {secrets}")
    fresh = make_conf()
    assert fresh.cloud_config_list == [{"profile": "p", "secret_key": "S3CR3T"}]
    assert fresh.network__proxy_pwd == "PROXY-PW"


def test_dropped_entries_leave_the_file_and_the_last_takes_it_away(make_conf, user_file, keyring_double):
    keyring_double.broken = True
    conf = make_conf()
    conf.cloud_config_list = [{"profile": "a", "secret_key": "A"}, {"profile": "b", "secret_key": "B"}]
    conf.cloud_config_list = [{"profile": "b", "secret_key": "B"}]
    secrets = user_file.with_name(SECRETS)
    assert list(json.loads(secrets.read_text()).values()) == ["B"]
    conf.cloud_config_list = []
    assert not secrets.exists()


def test_a_working_keyring_takes_the_secret_out_of_the_file(make_conf, user_file, keyring_double):
    keyring_double.broken = True
    conf = make_conf()
    conf.cloud_config_list = [{"profile": "p", "secret_key": "S3CR3T"}]
    keyring_double.broken = False
    assert conf.cloud_config_list == [{"profile": "p", "secret_key": "S3CR3T"}]
    conf.cloud_config_list = conf.cloud_config_list
    assert keyring_double.values() == {"S3CR3T"}
    assert not user_file.with_name(SECRETS).exists()


def test_a_link_in_place_of_the_file_is_neither_read_nor_written_through(make_conf, user_file, keyring_double,
                                                                         tmp_path, caplog_core):
    keyring_double.broken = True
    conf = make_conf()
    conf.cloud_config_list = []
    target = tmp_path / "elsewhere.json"
    target.write_text(json.dumps({"cloud_config_0/secret_key": "PLANTED"}))
    secrets = user_file.with_name(SECRETS)
    secrets.symlink_to(target)
    conf = make_conf(user="[cloud]\ndefault_config = 0\n[cloud_config_0]\nprofile = p\nsecret_key = \n")
    assert conf.cloud_config_list == [{"profile": "p", "secret_key": ""}]
    assert warnings_about(caplog_core, secrets)[0].getMessage() == (
        f"The secrets file {secrets} cannot be read (OSError)")
    conf.cloud_config_list = [{"profile": "p", "secret_key": "MINE"}]
    assert not secrets.is_symlink() and mode(secrets) == 0o600
    assert json.loads(target.read_text()) == {"cloud_config_0/secret_key": "PLANTED"}


SAVE = """
from halvoracore import core_settings
core_settings.core_settings_glbl.cloud_config_list = [{"profile": "p", "secret_key": "S3CR3T"}]
"""
READ = """
from halvoracore import core_settings
print(core_settings.core_settings_glbl.cloud_config_list)
"""


def test_a_secret_saved_without_a_backend_is_read_by_the_next_process(python_child, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    env = {"PYTHON_KEYRING_BACKEND": "keyring.backends.fail.Keyring", "HLV_DISABLE_FILE_LOGGING": "true"}
    saved = python_child(SAVE, home=home, env=env)
    assert "secrets are kept in the owner-only file" in saved.stdout + saved.stderr
    assert "S3CR3T" not in (home / ".halvora" / "core.conf").read_text()
    read = python_child(READ, home=home, env=env)
    assert read.stdout.strip() == "[{'profile': 'p', 'secret_key': 'S3CR3T'}]"


@pytest.mark.parametrize("content, problem", [
    (b'{"network/proxy_pwd": "KEPT", "cloud_config_0/se', "JSONDecodeError"),
    (b'["KEPT"]', "it holds a list, not entries"),
    (b'{"network/proxy_pwd": "KEPT \xff"}', "UnicodeDecodeError"),
    (b'{"network/proxy_pwd": "KEPT"}', "PermissionError"),
])
def test_a_secrets_file_that_cannot_be_read_is_never_written_over(make_conf, user_file, keyring_double, caplog_core,
                                                                  unreadable, content, problem):
    keyring_double.broken = True
    conf = make_conf(user="[cloud]\ndefault_config = 0\n[cloud_config_0]\nprofile = p\nsecret_key = \n")
    secrets = user_file.with_name(SECRETS)
    secrets.write_bytes(content)
    if problem == "PermissionError":
        unreadable(secrets, os, "open")
    assert conf.network__proxy_pwd in (None, "")
    settings_before = user_file.read_bytes()

    assert conf.cloud_config_list == [{"profile": "p", "secret_key": ""}]
    warning = f"The secrets file {secrets} cannot be read ({problem})"
    assert [r.getMessage() for r in warnings_about(caplog_core, secrets)][-1] == warning
    changes = [lambda: setattr(conf, "network__proxy_pwd", "NEW"),
               lambda: setattr(conf, "cloud_config_list", [{"profile": "q", "secret_key": "NEW"}])]
    for change in changes:
        with pytest.raises(OSError) as refused:
            change()
        assert str(refused.value) == (f"{warning}, so no secret was written over it and the file is as it was. "
                                      "Repair the file or move it away, then save again.")
    assert conf.cloud_config_list == [{"profile": "p", "secret_key": ""}]
    # With a working keyring the secret goes there; the file keeps its bytes.
    keyring_double.broken = False
    conf.network__proxy_pwd = "IN-KEYRING"
    assert keyring_double.values() == {"IN-KEYRING"}
    secrets.chmod(0o600)
    assert secrets.read_bytes() == content and user_file.read_bytes() == settings_before


def test_a_home_whose_name_is_not_utf8_keeps_and_reads_secrets(python_child, tmp_path):
    home = os.path.join(os.fsencode(tmp_path), b"home-\xff")
    os.mkdir(home)
    env = {"PYTHON_KEYRING_BACKEND": "keyring.backends.fail.Keyring", "HLV_DISABLE_FILE_LOGGING": "true"}
    saved = python_child(SAVE + "core_settings.core_settings_glbl.network__proxy_pwd = 'PROXY-PW'\n",
                         home=os.fsdecode(home), env=env)
    # The path is shown with the byte escaped, in the short or the JSON log form.
    shown = f"secrets are kept in the owner-only file {tmp_path}/home-\\xff/.halvora/credentials.json"
    assert shown in saved.stderr or json.dumps(shown)[1:-1] in saved.stdout
    read = python_child(READ + "print(core_settings.core_settings_glbl.network__proxy_pwd)\n",
                        home=os.fsdecode(home), env=env)
    assert read.stdout.splitlines() == ["[{'profile': 'p', 'secret_key': 'S3CR3T'}]", "PROXY-PW"]
    with open(os.path.join(home, b".halvora", b"core.conf"), "rb") as settings:
        assert b"S3CR3T" not in settings.read()
