"""The first saves on a machine without the per-user folder: two processes at once, and the folder's creation."""
import json
import os
import subprocess
import sys

import pytest

from halvoracore import core_settings
from tests.conftest import REPO
from tests.core_settings.secret_owners import file_secrets, store

ROUNDS = 40

# Each round has a fresh home; both writers start their save at the same moment.
CHILD = r"""
import json, logging, os, sys, time
from pathlib import Path
from halvoracore import core_settings
from tests.core_settings.secret_owners import store

gate, owner, kind, rounds = Path(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
troubles = []


class Troubles(logging.Handler):
    def emit(self, record):
        text = record.getMessage()
        if record.levelno >= logging.WARNING and not text.startswith("The credential store is not available"):
            troubles.append(text)


logging.getLogger("halvora.core").addHandler(Troubles())


def meet(name):
    (gate / f"{name}.{owner}").touch()
    other = gate / f"{name}.{1 - owner}"
    deadline = time.monotonic() + 120
    while not other.exists():
        if time.monotonic() > deadline:
            raise TimeoutError(name)


for turn in range(rounds):
    os.environ["HOME"] = str(gate / f"home{turn}")
    conf = core_settings.CoreConf()
    meet(f"round{turn}")
    try:
        if kind == "setting":
            conf.container__engine = "podman"
        else:
            store(conf, kind, owner, f"S-{kind}-{owner}-{turn}")
    except Exception as error:
        troubles.append(repr(error))
print(json.dumps(troubles))
"""

PAIRS = {
    "setting and setting": ("setting", "setting"),
    "setting and secret": ("setting", "proxy"),
    "secret and secret": ("account", "proxy"),
}


def run_pair(kinds, gate):
    gate.mkdir()
    env = {**os.environ, "PYTHONPATH": str(REPO), "PYTHON_KEYRING_BACKEND": "keyring.backends.fail.Keyring",
           "HLV_DISABLE_FILE_LOGGING": "true"}
    children = [subprocess.Popen([sys.executable, "-c", CHILD, str(gate), str(owner), kind, str(ROUNDS)], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for owner, kind in enumerate(kinds)]
    for child in children:
        out, err = child.communicate(timeout=300)
        assert child.returncode == 0, err
        assert json.loads(out.splitlines()[-1]) == []


@pytest.mark.parametrize("pair", PAIRS)
def test_two_first_saves_at_once_both_stay(tmp_path, monkeypatch, pair):
    kinds = PAIRS[pair]
    gate = tmp_path / "gate"
    run_pair(kinds, gate)
    for turn in range(ROUNDS):
        home = gate / f"home{turn}"
        monkeypatch.setenv("HOME", str(home))
        if "setting" in kinds:
            assert core_settings.CoreConf().container__engine == "podman", turn
        secrets = {f"S-{kind}-{owner}-{turn}" for owner, kind in enumerate(kinds) if kind != "setting"}
        if secrets:
            assert secrets <= file_secrets(home), turn
            assert oct((home / ".halvora").stat().st_mode & 0o777) == "0o700", turn


def test_a_save_that_lands_while_the_folder_is_made_keeps_its_file(make_conf, user_file, monkeypatch):
    # Another process's save can put its file into the folder this one has
    # just made, before the packaged copy goes in.
    conf = make_conf()
    real_mkdir = os.mkdir

    def mkdir_then_other_save(path, *args, **kwargs):
        real_mkdir(path, *args, **kwargs)
        if os.fspath(path) == str(user_file.parent):
            user_file.write_text("[container]\nengine = podman\n")

    monkeypatch.setattr(os, "mkdir", mkdir_then_other_save)
    conf.create_config_dir()
    assert user_file.read_text() == "[container]\nengine = podman\n"

