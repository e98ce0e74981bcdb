"""What a local save step does with what stands at its target, on pandas and
on Dask, and with a link at its temporary name."""
import json
import os
import stat
import subprocess
import sys
import threading
import time
from pathlib import Path

import dask.dataframe as dd
import pandas as pd
import pytest

from halvoracore.steps import StepType
from halvoracore.wire_base import LocalFileConnConf

REPO = Path(__file__).resolve().parents[2]
SPARK_PARTS = ["_SUCCESS", "._SUCCESS.crc", "part-00000-5c1e-c000.csv", ".part-00000-5c1e-c000.csv.crc"]

ENGINES = {"pandas": lambda df: df, "dask": lambda df: dd.from_pandas(df, npartitions=2)}


@pytest.fixture
def df():
    return pd.DataFrame({"k": [1, 2, 3], "v": ["a", "é", "c"]})


def _read_back(path):
    if os.path.isdir(path):
        return pd.concat([pd.read_csv(os.path.join(path, n)) for n in sorted(os.listdir(path))], ignore_index=True)
    return pd.read_csv(path)


def _files(folder, names, text="k,v\n9,old\n"):
    folder.mkdir()
    for name in names:
        (folder / name).write_text(text)


def _user_folder(target):
    _files(target, ["notes.txt"])
    (target / "sub").mkdir()


def _parts_in_a_subfolder(target):
    target.mkdir()
    _files(target / "sub", ["0.part"])


def _link(target):
    (target.parent / "victim.txt").write_text("keep")
    target.symlink_to(target.parent / "victim.txt")


def _read_only(target):
    target.write_text("old")
    target.chmod(0o444)


TARGETS = {
    "user folder": (_user_folder, IsADirectoryError),
    "empty folder": (lambda t: t.mkdir(), IsADirectoryError),
    "parts with a user's file": (lambda t: _files(t, ["0.part", "notes.txt"]), IsADirectoryError),
    "parts in a subfolder": (_parts_in_a_subfolder, IsADirectoryError),
    "dask parts": (lambda t: _files(t, ["0.part", "1.part"]), None),
    "spark parts": (lambda t: _files(t, SPARK_PARTS), None),
    "link to a file": (_link, None),
    "dangling link": (lambda t: t.symlink_to(t.parent / "gone.txt"), None),
    "fifo": (lambda t: os.mkfifo(t), None),
    "read-only file": (_read_only, None),
    "missing folder": (lambda t: t.parent / "no" / t.name, FileNotFoundError),
}


def _listing(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


def _without_hanging(run, target):
    """Runs `run`; opening a FIFO at the target would block, so a reader frees it and the test fails."""
    outcome = []

    def body():
        try:
            run()
        except Exception as error:  # noqa: BLE001 - handed to the test thread
            outcome.append(error)
        else:
            outcome.append(None)

    worker = threading.Thread(target=body)
    worker.start()
    worker.join(120)
    if worker.is_alive():
        with open(target, "rb"):
            pass
        worker.join(10)
        pytest.fail("the save opened the FIFO at its target")
    if outcome[0] is not None:
        raise outcome[0]


@pytest.mark.parametrize("target_kind", TARGETS)
@pytest.mark.parametrize("engine", ENGINES)
def test_what_stands_at_the_target(runner, make_step, tmp_path, df, engine, target_kind):
    make, error = TARGETS[target_kind]
    target = tmp_path / "out.csv"
    target = make(target) or target
    before = _listing(tmp_path)
    step = make_step(StepType.SAVE, CONN_CONF=LocalFileConnConf(file_path=str(target)))
    run = lambda: runner.run_step(ENGINES[engine](df), step)  # noqa: E731
    if error:
        with pytest.raises(error):
            _without_hanging(run, target)
        assert _listing(tmp_path) == before
    else:
        _without_hanging(run, target)
        assert not target.is_symlink() and not stat.S_ISFIFO(os.lstat(target).st_mode)
        assert target.is_dir() == (engine == "dask")
        pd.testing.assert_frame_equal(_read_back(target), df)
        assert {p.name for p in tmp_path.iterdir()} - {"victim.txt"} == {"out.csv"}
    if (tmp_path / "victim.txt").exists():
        assert (tmp_path / "victim.txt").read_text() == "keep"
    assert not (tmp_path / "gone.txt").exists()


@pytest.mark.parametrize("dangling", [False, True], ids=["live link", "dangling link"])
def test_a_link_at_the_temporary_name_is_never_written_through(runner, make_step, tmp_path, df, dangling):
    victim = tmp_path / "victim.txt"
    if not dangling:
        victim.write_text("keep")
    target = tmp_path / "out.csv"
    (tmp_path / "out.csv.tmp").symlink_to(victim)
    runner.run_step(df, make_step(StepType.SAVE, CONN_CONF=LocalFileConnConf(file_path=str(target))))
    pd.testing.assert_frame_equal(pd.read_csv(target), df)
    assert victim.read_text() == "keep" if not dangling else not victim.exists()


def test_a_compressed_target_name_is_written_compressed(runner, make_step, tmp_path, df):
    target = tmp_path / "out.csv.gz"
    runner.run_step(df, make_step(StepType.SAVE, CONN_CONF=LocalFileConnConf(file_path=str(target))))
    assert target.read_bytes()[:2] == b"\x1f\x8b"
    pd.testing.assert_frame_equal(pd.read_csv(target), df)


_RACER = """
import os, sys, time, json
import pandas as pd
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.tableops import TableopsC
from halvoracore.wire_base import LocalFileConnConf
path, tag, rows, go = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
step = Step()
step.step_type = StepType.SAVE
step.step_params = {StepParam.CONN_CONF: LocalFileConnConf(file_path=path)}
df = pd.DataFrame({"n": range(rows), "tag": [tag] * rows})
runner = TableopsC()
while not os.path.exists(go):
    time.sleep(0.01)
report = []
for _ in range(20):
    runner.run_step(df, step)
    back = pd.read_csv(path)
    report.append(len(back) == rows and back["tag"].nunique() == 1 and back["n"].tolist() == list(range(rows)))
print(json.dumps(report))
"""


def test_two_processes_saving_one_path_leave_one_whole_file(tmp_path):
    target, go = tmp_path / "shared" / "out.csv", tmp_path / "go"
    target.parent.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith("HLV_") or k == "HLV_INTERACTIVE"}
    env["PYTHONPATH"] = str(REPO)
    racers = [subprocess.Popen([sys.executable, "-c", _RACER, str(target), tag, "20000", str(go)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env) for tag in "ab"]
    time.sleep(0.5)
    go.touch()
    for racer in racers:
        out, err = racer.communicate(timeout=300)
        assert racer.returncode == 0, err
        assert all(json.loads(out.splitlines()[-1]))
    assert sorted(p.name for p in target.parent.iterdir()) == ["out.csv"]
