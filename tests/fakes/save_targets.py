"""What may stand where a save writes, and two processes saving one path,
shared by the tests of every road that saves a file."""
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]


def files(folder, names, text="k,v\n9,old\n"):
    folder.mkdir()
    for name in names:
        (folder / name).write_text(text)


def user_folder(target):
    files(target, ["notes.txt"])
    files(target / "sub", ["more.txt"])


def link_to_victim(target):
    (target.parent / "victim.txt").write_text("keep")
    target.symlink_to(target.parent / "victim.txt")


def dangling_link(target):
    target.symlink_to(target.parent / "gone.txt")


def read_only_file(target):
    target.write_text("old")
    target.chmod(0o444)


def assert_victims_untouched(folder):
    if (folder / "victim.txt").exists():
        assert (folder / "victim.txt").read_text() == "keep"
    assert not (folder / "gone.txt").exists()


def listing(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


def without_hanging(save, target):
    """save()'s result or error; a save that opened a FIFO at `target` would
    block, so a reader frees it and the test fails."""
    outcome = []

    def body():
        try:
            outcome.append((save(), None))
        except Exception as error:  # noqa: BLE001 - raised again in the test's thread
            outcome.append((None, error))

    worker = threading.Thread(target=body)
    worker.start()
    worker.join(120)
    if worker.is_alive():
        with open(target, "rb"):
            pass
        worker.join(10)
        pytest.fail("the save opened the FIFO at its target")
    result, error = outcome[0]
    if error is not None:
        raise error
    return result


def race(code, go, *argvs):
    """Runs `code` in one fresh interpreter per argument list, all let go at
    once when the file `go` (their last argument) appears; the last line of
    each one's output."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("HLV_") or k == "HLV_INTERACTIVE"}
    env["PYTHONPATH"] = os.pathsep.join([str(REPO), str(REPO / "tests")])
    racers = [subprocess.Popen([sys.executable, "-c", code, *map(str, argv), str(go)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env) for argv in argvs]
    time.sleep(0.5)
    Path(go).touch()
    lines = []
    for racer in racers:
        out, err = racer.communicate(timeout=300)
        assert racer.returncode == 0, err
        lines.append(out.splitlines()[-1])
    return lines
