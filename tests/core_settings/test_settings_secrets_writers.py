"""Writers of the owner-only secrets file at the same time: threads and processes, every kind of entry."""
import os
import subprocess
import sys
import threading
import time

import pytest

from halvoracore import core_settings
from tests.conftest import REPO
from tests.core_settings.secret_owners import file_secrets, store_rounds

ROUNDS = 3
# One writer an entry; the proxy password is one entry, so it has one writer.
WRITERS = {
    "connection": [("connection", w) for w in range(8)],
    "account": [("account", w) for w in range(8)],
    "region": [("region", w) for w in range(8)],
    "every kind": [("connection", 0), ("account", 1), ("region", 2), ("proxy", 3),
                   ("connection", 4), ("account", 5), ("region", 6)],
}

CHILD = r"""
import os, sys, time
from halvoracore import core_settings
from tests.core_settings.secret_owners import store_rounds
conf = core_settings.CoreConf()
open(f"{sys.argv[3]}.{sys.argv[1]}{sys.argv[2]}.ready", "w").close()
while not os.path.exists(sys.argv[3]):
    time.sleep(0.005)
store_rounds(conf, sys.argv[1], int(sys.argv[2]), int(sys.argv[4]))
"""


@pytest.fixture
def shared_folder(make_conf, home, keyring_double):
    keyring_double.broken = True
    make_conf().cloud_config_list = []
    return home


def in_threads(writers, make_conf):
    confs = [make_conf() for _ in writers]
    start = threading.Barrier(len(writers))
    errors = []

    def run(conf, kind, owner):
        start.wait()
        try:
            store_rounds(conf, kind, owner, ROUNDS)
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=run, args=(conf, *writer)) for conf, writer in zip(confs, writers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(t.is_alive() for t in threads) and errors == []


def in_processes(writers, home, tmp_path):
    go = tmp_path / "go"
    env = {**os.environ, "HOME": str(home), "PYTHONPATH": str(REPO),
           "PYTHON_KEYRING_BACKEND": "keyring.backends.fail.Keyring", "HLV_DISABLE_FILE_LOGGING": "true"}
    children = [subprocess.Popen([sys.executable, "-c", CHILD, kind, str(owner), str(go), str(ROUNDS)], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE) for kind, owner in writers]
    deadline = time.monotonic() + 120
    while len(list(tmp_path.glob("go.*.ready"))) < len(children) and time.monotonic() < deadline:
        time.sleep(0.05)
    go.touch()
    for child in children:
        _, err = child.communicate(timeout=120)
        assert child.returncode == 0, err.decode()


@pytest.mark.parametrize("kinds", WRITERS)
@pytest.mark.parametrize("writers_are", ["threads", "processes"])
def test_every_acknowledged_secret_stays(shared_folder, make_conf, tmp_path, kinds, writers_are):
    writers = WRITERS[kinds]
    if writers_are == "threads":
        in_threads(writers, make_conf)
    else:
        in_processes(writers, shared_folder, tmp_path)
    last = {f"S-{kind}-{owner}-{ROUNDS - 1}" for kind, owner in writers}
    assert last <= file_secrets(shared_folder)


def test_a_held_lock_times_out_naming_its_file(shared_folder, make_conf, monkeypatch):
    import fcntl

    lock_path = shared_folder / ".halvora" / "credentials.json.lock"
    holder = os.open(lock_path, os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.flock(holder, fcntl.LOCK_EX)
    monkeypatch.setattr(core_settings, "_secrets_lock_timeout", 0.2)
    conf = make_conf()
    try:
        with pytest.raises(TimeoutError, match=f"lock file {lock_path} for more than 0.2 seconds"):
            conf.network__proxy_pwd = "WAITED"
    finally:
        os.close(holder)
    conf.network__proxy_pwd = "AFTER"
    assert "AFTER" in file_secrets(shared_folder)
    assert oct(lock_path.stat().st_mode & 0o777) == "0o600"
