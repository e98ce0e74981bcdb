"""Every formula function ends every call with a result or an exception, quickly.

The calls of `fuzz_calls.table()` run in child processes, a slice each, as
many at once as there are processors.  A child that dies, or says nothing
for HANG_SECONDS, names the call it was making; the parent records it and
goes on with a new child after it.  A child's start-up (its imports and the
table, up to its first line) is no call: it has START_SECONDS of its own,
with room for a loaded machine, and a child that does not start fails its
whole slice.
"""
import os
import reprlib
import select
import subprocess
import sys
from pathlib import Path
from concurrent.futures import ThreadPoolExecutor

from tests.tableops2 import fuzz_calls

REPO = Path(__file__).resolve().parents[2]
HANG_SECONDS = 30.0
START_SECONDS = 120.0
SLICE = 4000

_short = reprlib.Repr()
_short.maxstring = 40
_short.maxother = 60


def describe(i, calls, what):
    name, args = calls[i]
    return f"{what}: {name}({', '.join(_short.repr(a) for a in args)})"


def run_slice(start, stop, calls, failures):
    env = {k: v for k, v in os.environ.items() if not k.startswith("HLV_")}
    env.update(PYTHONPATH=str(REPO), OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    while start < stop:
        child = subprocess.Popen([sys.executable, "-m", "tests.tableops2.fuzz_calls", str(start), str(stop)],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env, cwd=REPO)
        current, finished, started = start, False, False
        while True:
            bound = HANG_SECONDS if started else START_SECONDS
            ready, _, _ = select.select([child.stdout], [], [], bound)
            line = child.stdout.readline() if ready else None
            if not started and not line:
                # No call was made: the next child would not start either.
                if line is None:
                    child.kill()
                why = f"in {bound:.0f} s" if line is None else f"(ended {child.wait()})"
                failures.append(f"the child for calls {start} to {stop - 1} did not start {why}")
                finished = True
                break
            started = True
            if line is None:
                child.kill()
                failures.append(describe(current, calls, f"no answer in {HANG_SECONDS:.0f} s"))
                break
            if not line:
                failures.append(describe(current, calls, f"process ended ({child.wait()})"))
                break
            kind, *rest = line.split()
            if kind == "done":
                finished = True
                break
            if kind == "call":
                current = int(rest[0])
            else:
                failures.append(describe(int(rest[0]), calls, " ".join([kind] + rest[1:])))
        child.stdout.close()
        child.wait()
        start = stop if finished else current + 1


def test_every_call_ends_quickly_with_a_result_or_an_exception():
    calls = fuzz_calls.table()
    failures = []
    # As many children at once as there are processors.
    with ThreadPoolExecutor(max_workers=max(2, len(os.sched_getaffinity(0)))) as pool:
        slices = [pool.submit(run_slice, start, min(start + SLICE, len(calls)), calls, failures)
                  for start in range(0, len(calls), SLICE)]
    for done in slices:
        done.result()
    assert not failures, f"{len(failures)} of {len(calls)} calls failed:\n" + "\n".join(sorted(failures)[:60])
