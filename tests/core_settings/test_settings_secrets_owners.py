"""Secrets of list entries belong to their owner, not to a position: reorders, removals, kills, old files."""
import configparser
import io
import json
import os
import random
import re
import signal
import subprocess
import sys
import time

import pytest

from tests.conftest import REPO
from tests.core_settings.secret_owners import ACCOUNTS, regions, shuffled_saves, wrong_owners

SECRETS = "credentials.json"


@pytest.fixture
def file_store(keyring_double):
    keyring_double.broken = True


def stored_names(user_file):
    return set(json.loads(user_file.with_name(SECRETS).read_text()))


def old_files(user_file, accounts, saved_regions):
    """core.conf and the secrets file as saves kept them before: secrets named by section position."""
    parser = configparser.ConfigParser()
    parser["cloud"] = {"default_config": "0"}
    secrets = {}
    for prefix, entries, keys in [("cloud_config_", accounts, ["secret_key"]),
                                  ("k8s_config_", [r.to_dict() for r in saved_regions], ["refresh_token", "password"])]:
        for i, entry in enumerate(entries):
            name = f"{prefix}{i}"
            parser[name] = {k: ("" if k in keys else v) for k, v in entry.items()}
            secrets.update({f"{name}/{k}": entry[k] for k in keys if entry.get(k)})
    user_file.parent.mkdir(exist_ok=True)
    text = io.StringIO()
    parser.write(text)
    user_file.write_text(text.getvalue())
    user_file.with_name(SECRETS).write_text(json.dumps(secrets))


def test_secrets_follow_their_owners_through_reorders_and_removals(make_conf, user_file, file_store):
    conf = make_conf()
    a, b, c = ACCOUNTS[:3]
    r = regions()
    conf.cloud_config_list = [a, b, c]
    conf.save_k8s_config_list(r[:3])
    conf.cloud_config_list = [c, a]
    conf.save_k8s_config_list([r[2], r[0]])
    fresh = make_conf()
    assert fresh.cloud_config_list == [c, a]
    assert [(x.host_dns, x.refresh_token, x.password_in_plain_text) for x in fresh.get_k8s_config_list()] == [
        ("h2.example", "token-of-h2", "password-of-h2"), ("h0.example", "token-of-h0", "password-of-h0")]
    # The secrets of the account and region that left are gone; none is named by a position.
    assert len(stored_names(user_file)) == 2 + 2 * 2
    assert not any(re.fullmatch(r"\w+_config_\d+/\w+", name) for name in stored_names(user_file))
    assert "secret-of-a1" not in user_file.with_name(SECRETS).read_text()


@pytest.mark.parametrize("accounts, read_back", [
    # Alike but for their secret: told apart by their turn.
    ([{"profile": "same", "secret_key": "first"}, {"profile": "same", "secret_key": "second"}], None),
    # Values that the file's text form trims come back trimmed, with their secret.
    ([{"profile": " p ", "mfa_device": "two\n  lines ", "secret_key": "S"}],
     [{"profile": "p", "mfa_device": "two\nlines", "secret_key": "S"}]),
])
def test_entries_keep_their_own_secret_after_a_reload(make_conf, file_store, accounts, read_back):
    conf = make_conf()
    conf.cloud_config_list = accounts
    assert [e["secret_key"] for e in conf.cloud_config_list] == [e["secret_key"] for e in accounts]
    assert make_conf().cloud_config_list == (read_back or accounts)


@pytest.mark.parametrize("cut", ["killed", "write failed"])
def test_a_save_cut_short_after_the_secrets_leaves_each_owner_its_own(make_conf, file_store, monkeypatch, cut):
    conf = make_conf()
    conf.cloud_config_list = ACCOUNTS[:3]
    real_replace = os.replace

    def cut_short(source, target):
        if os.path.basename(target) != "core.conf":
            return real_replace(source, target)
        if cut == "killed":
            raise KeyboardInterrupt
        raise OSError("disk full")

    with monkeypatch.context() as patch:
        patch.setattr(os, "replace", cut_short)
        try:
            conf.cloud_config_list = [ACCOUNTS[2], ACCOUNTS[0]]
        except KeyboardInterrupt:
            pass
    on_disk = make_conf()
    assert on_disk.cloud_config_list == ACCOUNTS[:3]


def test_a_file_saved_with_secrets_by_position_opens_and_moves_to_owners(make_conf, user_file, file_store):
    old_files(user_file, ACCOUNTS[:3], regions()[:2])
    # A position past the list's end, as racing saves of earlier versions could leave one.
    secrets = user_file.with_name(SECRETS)
    secrets.write_text(json.dumps({**json.loads(secrets.read_text()), "cloud_config_3/secret_key": "secret-of-a5"}))
    conf = make_conf()
    assert conf.cloud_config_list == ACCOUNTS[:3]
    assert [x.refresh_token for x in conf.get_k8s_config_list()] == ["token-of-h0", "token-of-h1"]
    new = [{"profile": "new", "secret_key": ""}, {"profile": "newer", "secret_key": ""}]
    conf.cloud_config_list = [ACCOUNTS[2], new[0], ACCOUNTS[0], new[1]]
    conf.save_k8s_config_list([regions()[1], regions()[0]])
    assert not any(re.fullmatch(r"\w+_config_\d+/\w+", name) for name in stored_names(user_file))
    fresh = make_conf()
    assert fresh.cloud_config_list == [ACCOUNTS[2], new[0], ACCOUNTS[0], new[1]]
    assert wrong_owners(fresh) == []


KILLED = r"""
import random, sys
from halvoracore import core_settings
from tests.core_settings.secret_owners import shuffled_saves
conf = core_settings.CoreConf()
rng = random.Random(int(sys.argv[1]))
shuffled_saves(conf, rng, forever=False)
print("saving", flush=True)
shuffled_saves(conf, rng)
"""


def test_kills_at_random_moments_of_list_saves_never_pair_a_secret_with_another_owner(make_conf, user_file, home,
                                                                                     file_store):
    env = {**os.environ, "HOME": str(home), "PYTHONPATH": str(REPO),
           "PYTHON_KEYRING_BACKEND": "keyring.backends.fail.Keyring", "HLV_DISABLE_FILE_LOGGING": "true"}
    rng = random.Random(41)
    for turn in range(12):
        if turn % 3 == 0:
            old_files(user_file, rng.sample(ACCOUNTS, 4), rng.sample(regions(), 4))
        child = subprocess.Popen([sys.executable, "-c", KILLED, str(turn)], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        try:
            # Its log lines come first, on the same stream.
            started = any(line == "saving\n" for line in child.stdout)
            time.sleep(rng.uniform(0, 0.2))
        finally:
            child.send_signal(signal.SIGKILL)
            _, err = child.communicate(timeout=60)
        assert started, err
        assert wrong_owners(make_conf()) == [], f"turn {turn}"
