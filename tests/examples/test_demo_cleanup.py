"""The demo scripts leave nothing behind in the temp folder, also when they fail."""
import os
import subprocess
import sys

import pytest

from tests.conftest import REPO

# Runs a script as `python script` would, but its first timed stage raises.
FAILING_RUN = """import runpy, sys, time
sys.argv, sys.path[0] = [{script!r}], {folder!r}
time.perf_counter = lambda: (_ for _ in ()).throw(RuntimeError("stop"))
runpy.run_path({script!r}, run_name="__main__")
"""


@pytest.mark.parametrize("script, fail", [("main.py", False), ("main.py", True), ("worker_road.py", True)])
def test_the_demo_folder_goes_away(tmp_path, script, fail):
    temp = tmp_path / "temp"
    temp.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith("HLV_")}
    env.update(HOME=str(tmp_path), USERPROFILE=str(tmp_path), TMPDIR=str(temp))
    path = str(REPO / "examples" / script)
    command = [sys.executable, "-c", FAILING_RUN.format(script=path, folder=str(REPO / "examples"))] if fail \
        else [sys.executable, path]
    run = subprocess.run(command, capture_output=True, text=True, env=env, timeout=120, cwd=tmp_path)
    assert (run.returncode != 0) == fail, run.stdout + run.stderr
    assert not fail or 'RuntimeError: stop' in run.stderr
    assert list(temp.iterdir()) == []
