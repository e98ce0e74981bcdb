"""The fuzz table of the formula functions, and the child process that runs a slice of it.

Every `hlv_*` function of TableopsC2, and every column form, is called with
a fixed table of argument shapes: no arguments up to four, each drawn from
numbers huge and tiny, NaN, the infinities, None, texts empty and long,
lists and columns; a row form also with integers of 10**7 to 10**15 either
way in each place.  A column form is called both with the engine and row
count it expects before the shape and with the shape alone.

Run as `python -m tests.tableops2.fuzz_calls START STOP`, the child makes
calls START to STOP - 1 of the table and writes to its standard output one
line a call before making it ("call <i>"), one line for a call that did
wrong ("slow <i> <seconds> ...", "memory <i>", "huge <i> <size>"), and
"done" at the end.  A line that never comes names a call that hung or
crashed.

A call is slow when its processor time passes a bound counted in units of a
reference measured by the same child: sorting the long text, plain Python
work over the largest input of the table.  The slowest sound calls (dates
read from the long text) take under a hundred units; a call that hangs or
grows faster than its input (quadratic in the long text) takes thousands.
A slower machine, a busy one or a build with sanitizers moves both alike.
"""
import itertools
import math
import os
import random
import resource
import sys
import time

import numpy as np
import pandas as pd

# A call may compute for this many reference units of processor time; the
# parent's watchdog waits longer on the wall clock before it calls a silent
# child hung.
CALL_UNITS = 1000
# A result that holds more than this many bytes was built from a small input.
RESULT_BYTES = 64 << 20
# Address space of the child: a call that reaches for gigabytes fails at once.
CHILD_MEMORY = 3 << 30

LONG_TEXT = "ab, c" * 20_000

VALUES = [
    0, 1, -1, 3, 2.5, -0.5, 1e-300, 10**30, -10**30, 2**63, 1e300, math.nan, math.inf, -math.inf, None, True,
    "", "x", "a,b", "12", LONG_TEXT, [1, 2], [],
    pd.Series([1, 2, 3]), pd.Series([1.5, math.nan, -2.0]), pd.Series(["a", None, "bc"]), np.array([4, 5]),
]
# The values of the second and later arguments of longer shapes.
SHORT = [0, 2, -1, 2.5, 10**30, math.nan, math.inf, None, "x", LONG_TEXT, pd.Series([1, 2, 3])]
# Counts, digits, positions and dates far past any real one, for the row
# forms: each in every place of one to four arguments, beside ordinary ones.
EXTREME = [10**7, -10**7, 10**9, -10**9, 10**15, -10**15]
ORDINARY = [3, "ab, c"]


def shapes():
    """The argument tuples, the same on every run."""
    out = [()]
    out += [(v,) for v in VALUES]
    out += list(itertools.product(VALUES, SHORT))
    rng = random.Random(29)
    out += [tuple(rng.choice(VALUES) for _ in range(3)) for _ in range(150)]
    out += [tuple(rng.choice(VALUES) for _ in range(4)) for _ in range(100)]
    return out


def extreme_shapes():
    """The argument tuples with extreme integers, the same on every run."""
    out = []
    for size in range(1, 5):
        for place in range(size):
            for value in EXTREME:
                out += [tuple(value if i == place else other for i in range(size)) for other in ORDINARY]
    out += list(itertools.product(EXTREME, EXTREME))
    return out


def function_names():
    from halvoracore.tableops2 import TableopsC2
    return sorted(n for n in vars(TableopsC2) if n.startswith("hlv_"))


def table():
    """(function name, arguments) for every call, in order."""
    calls = []
    every = shapes()
    few = [s for s in every if len(s) <= 2]
    extreme = extreme_shapes()
    for name in function_names():
        calls += [(name, s) for s in every]
        if name.endswith("_fast"):
            calls += [(name, ("PANDAS", 3) + s) for s in few]
        else:
            calls += [(name, s) for s in extreme]
    return calls


def result_bytes(value):
    if isinstance(value, (str, bytes)):
        return len(value)
    if isinstance(value, pd.Series):
        return int(value.memory_usage(index=False, deep=value.dtype == object))
    if isinstance(value, np.ndarray):
        return value.nbytes
    return 0


def reference_seconds():
    """Processor time of sorting the long text, the least of a few tries."""
    best = math.inf
    for _ in range(5):
        began = time.process_time()
        sorted(LONG_TEXT)
        best = min(best, time.process_time() - began)
    return best


def run(start, stop):
    resource.setrlimit(resource.RLIMIT_AS, (CHILD_MEMORY, CHILD_MEMORY))
    from halvoracore.tableops2 import TableopsC2
    report = os.fdopen(os.dup(1), "w", buffering=1)
    # The functions' own output, if any, goes nowhere.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    calls = table()
    bound = CALL_UNITS * reference_seconds()
    for i in range(start, min(stop, len(calls))):
        name, args = calls[i]
        report.write(f"call {i}\n")
        began = time.process_time()
        try:
            result = getattr(TableopsC2, name)(*args)
        except MemoryError:
            report.write(f"memory {i}\n")
            continue
        except Exception:
            result = None
        spent = time.process_time() - began
        if spent > bound:
            report.write(f"slow {i} {spent:.2f} s of processor time, over {bound:.2f} s\n")
        size = result_bytes(result)
        if size > RESULT_BYTES:
            report.write(f"huge {i} {size}\n")
        del result
    report.write("done\n")


if __name__ == "__main__":
    run(int(sys.argv[1]), int(sys.argv[2]))
