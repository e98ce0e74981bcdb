"""The load of the formula library against a plain-Python module of the same class.

Data: the whole catalogue, as built: every row of `arr_fn` and every function
of TableopsC2 with its parameters, defaults and declared types.  The reference
is a Python module written from it, a class holding the same rows and the same
static functions with empty bodies, its byte code compiled ahead as an
installed module's would be.  Each run is a fresh interpreter that first
imports pandas, the package and the library's two neighbour modules, then
times the one import (best of 7 runs each, alternating).  The goal: the load
adds under 10 ms to pandas.
"""
import inspect
import os
import py_compile
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(REPO)]
os.environ["HOME"] = tempfile.mkdtemp(prefix="hlv-bench-")

from benchlib import report  # noqa: E402
from halvoracore.tableops2 import TableopsC2  # noqa: E402

RUNS = 7

CHILD = """
import sys, time
sys.path[:0] = [{folder!r}, {repo!r}]
import pandas, halvoracore, halvoracore.core_types, halvoracore.compute_engines
start = time.perf_counter()
import {module}
print(time.perf_counter() - start)
"""


def reference_source():
    lines = ["class TableopsC2:", f"    arr_fn = {TableopsC2.arr_fn!r}"]
    for name, value in vars(TableopsC2).items():
        if isinstance(value, staticmethod):
            lines += ["    @staticmethod", f"    def {name}{inspect.signature(value.__func__)}:", "        pass"]
    return "\n".join(lines) + "\n"


def load_seconds(module, folder):
    code = CHILD.format(folder=folder, repo=str(REPO), module=module)
    return float(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout)


def main():
    with tempfile.TemporaryDirectory(prefix="hlv-bench-") as folder:
        source = Path(folder) / "plain_formulas.py"
        source.write_text(reference_source())
        py_compile.compile(str(source), doraise=True)
        ours = ref = float("inf")
        for _ in range(RUNS):
            ours = min(ours, load_seconds("halvoracore.tableops2", folder))
            ref = min(ref, load_seconds("plain_formulas", folder))
    report("catalogue_load", ours, ref)


if __name__ == "__main__":
    main()
