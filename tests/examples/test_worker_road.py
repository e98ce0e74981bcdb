"""The worker road example runs to its end and prints the frame it fetched."""
import os
import subprocess
import sys

from tests.conftest import REPO


def test_the_example_walks_the_road_and_ends_with_the_frame(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("HLV_")}
    env.update(HOME=str(tmp_path), USERPROFILE=str(tmp_path))
    run = subprocess.run([sys.executable, str(REPO / "examples" / "worker_road.py")], capture_output=True,
                         text=True, env=env, timeout=60, cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    titles = [line[3:] for line in run.stdout.splitlines() if line.startswith("== ")]
    assert [t.split(" ")[0] for t in titles] == ["log", "create", "open", "rename", "filter", "formula", "group",
                                                 "fetch", "save", "kill", "terminate"]
    assert "Worker-100 is ready." in run.stdout and "alive: False" in run.stdout
    assert "terminating: True" in run.stdout
    frame = run.stdout.rstrip("\n").split("\n\n")[-1].splitlines()
    assert frame[0].split() == ["city", "revenue_sum", "revenue_mean", "units_sum"]
    assert sorted(line.split()[0] for line in frame[1:]) == sorted(["Lisbon", "Oslo", "Kyoto", "Quito", "Accra",
                                                                   "Hobart"])
