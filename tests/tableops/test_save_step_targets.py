"""What a local save step does with what stands at its target, on pandas and
on Dask, and with a link at its temporary name."""
import json
import os
import stat

import dask.dataframe as dd
import pandas as pd
import pytest

from fakes import save_targets as st
from halvoracore.steps import StepType
from halvoracore.wire_base import LocalFileConnConf

SPARK_PARTS = ["_SUCCESS", "._SUCCESS.crc", "part-00000-5c1e-c000.csv", ".part-00000-5c1e-c000.csv.crc"]

ENGINES = {"pandas": lambda df: df, "dask": lambda df: dd.from_pandas(df, npartitions=2)}


@pytest.fixture
def df():
    return pd.DataFrame({"k": [1, 2, 3], "v": ["a", "é", "c"]})


def _read_back(path):
    if os.path.isdir(path):
        return pd.concat([pd.read_csv(os.path.join(path, n)) for n in sorted(os.listdir(path))], ignore_index=True)
    return pd.read_csv(path)


def _parts_in_a_subfolder(target):
    target.mkdir()
    st.files(target / "sub", ["0.part"])


TARGETS = {
    "user folder": (st.user_folder, IsADirectoryError),
    "empty folder": (lambda t: t.mkdir(), IsADirectoryError),
    "parts with a user's file": (lambda t: st.files(t, ["0.part", "notes.txt"]), IsADirectoryError),
    "parts in a subfolder": (_parts_in_a_subfolder, IsADirectoryError),
    "dask parts": (lambda t: st.files(t, ["0.part", "1.part"]), None),
    "spark parts": (lambda t: st.files(t, SPARK_PARTS), None),
    "link to a file": (st.link_to_victim, None),
    "dangling link": (st.dangling_link, None),
    "fifo": (os.mkfifo, None),
    "read-only file": (st.read_only_file, None),
    "missing folder": (lambda t: t.parent / "no" / t.name, FileNotFoundError),
}


@pytest.mark.parametrize("target_kind", TARGETS)
@pytest.mark.parametrize("engine", ENGINES)
def test_what_stands_at_the_target(runner, make_step, tmp_path, df, engine, target_kind):
    make, error = TARGETS[target_kind]
    target = tmp_path / "out.csv"
    target = make(target) or target
    before = st.listing(tmp_path)
    step = make_step(StepType.SAVE, CONN_CONF=LocalFileConnConf(file_path=str(target)))
    save = lambda: runner.run_step(ENGINES[engine](df), step)  # noqa: E731
    if error:
        with pytest.raises(error):
            st.without_hanging(save, target)
        assert st.listing(tmp_path) == before
    else:
        st.without_hanging(save, target)
        assert not target.is_symlink() and not stat.S_ISFIFO(os.lstat(target).st_mode)
        assert target.is_dir() == (engine == "dask")
        pd.testing.assert_frame_equal(_read_back(target), df)
        assert {p.name for p in tmp_path.iterdir()} - {"victim.txt"} == {"out.csv"}
    st.assert_victims_untouched(tmp_path)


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
import json, os, sys, time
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
    target = tmp_path / "shared" / "out.csv"
    target.parent.mkdir()
    lines = st.race(_RACER, tmp_path / "go", [target, "a", 20000], [target, "b", 20000])
    assert all(all(json.loads(line)) for line in lines)
    assert sorted(p.name for p in target.parent.iterdir()) == ["out.csv"]


@pytest.mark.parametrize("previous", ["file", "parts"])
@pytest.mark.parametrize("engine", ENGINES)
def test_a_save_that_cannot_take_the_targets_place_keeps_the_previous_one(
        runner, make_step, tmp_path, df, monkeypatch, engine, previous):
    target = tmp_path / "out.csv"
    if previous == "file":
        target.write_text("k,v\n9,old\n")
    else:
        st.files(target, ["0.part", "1.part"])
    before = {p: p.read_text() for p in tmp_path.rglob("*") if p.is_file()}
    replace = os.replace

    def full_disk_on_the_new_save(src, dst):
        if os.fspath(dst) == str(target) and os.path.basename(src) != "previous":
            raise OSError(28, "No space left on device")
        replace(src, dst)

    monkeypatch.setattr(os, "replace", full_disk_on_the_new_save)
    step = make_step(StepType.SAVE, CONN_CONF=LocalFileConnConf(file_path=str(target)))
    with pytest.raises(OSError, match="No space left on device"):
        runner.run_step(ENGINES[engine](df), step)
    assert {p: p.read_text() for p in tmp_path.rglob("*") if p.is_file()} == before
