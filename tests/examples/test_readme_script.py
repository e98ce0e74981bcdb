"""The README's first script runs as printed, from a folder outside the checkout,
with nothing but the environment's own interpreter."""
import os
import re
import subprocess
import sys

from tests.conftest import REPO


def readme_script():
    text = (REPO / "README.md").read_text(encoding="utf-8")
    section = text.split("## From a script of your own", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_readme_script_runs_outside_the_checkout(tmp_path):
    (tmp_path / "first.py").write_text(readme_script(), encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if not k.startswith("HLV_") and k != "PYTHONPATH"}
    env.update(HOME=str(tmp_path), USERPROFILE=str(tmp_path))
    run = subprocess.run([sys.executable, "first.py"], capture_output=True, text=True, env=env, timeout=120,
                         cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].startswith("Loading LOCAL_FILE sales.csv completed in ")
    assert [line.split() for line in lines[4:8]] == [["city", "revenue_sum", "units_sum"], ["Accra", "14.00", "2"],
                                                     ["Oslo", "49.75", "8"], ["Quito", "14.00", "4"]]
    assert lines[8:10] == ["Completed saving Worksheet", lines[9]] and lines[9].startswith("Worksheet load completed")
    assert lines[-1] == "4 steps, same frame: True"
    assert (tmp_path / "sales.hlv").is_file()


def test_the_environment_imports_this_checkout(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    run = subprocess.run([sys.executable, "-c", "import halvoracore; print(halvoracore.__file__)"],
                         capture_output=True, text=True, env=env, timeout=60, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == str(REPO / "halvoracore" / "__init__.py")
