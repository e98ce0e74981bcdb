"""Call cost of the row-wise formula functions.

Row-wise evaluation calls one TableopsC2 function per data row, so the cost of
a call through the class is what a formula pays per row.  Each case calls the
function once for each of 200,000 rows and compares it with a plain-Python
class holding the same body, in the same process (best of 5 runs).

The `binding` cases time the binder alone through the test probe's echo
functions (a trivial body), against Python functions doing the same.  Formula
functions whose bodies have not landed yet are left out and listed.
"""
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(REPO), str(REPO / "tests" / "common_probe")]

import _common_probe as probe  # noqa: E402
from halvoracore import tableops2  # noqa: E402

ROWS = 200_000
RUNS = 5


class Ref:
    """What a formula function would be as a plain Python static method."""

    @staticmethod
    def hlv_abs(n):
        return abs(n)

    @staticmethod
    def hlv_upper(t):
        return t.upper()

    @staticmethod
    def hlv_left(t, chars=1):
        return t[:chars]

    @staticmethod
    def hlv_if(logic, if_true, if_false):
        return if_true if logic else if_false

    @staticmethod
    def hlv_max(*args):
        return max(args)


def ref_one(x):
    return (x,)


def ref_plain(x, y=2):
    return (x, y)


numbers = [float(i % 1000) - 500.0 for i in range(ROWS)]
texts = [f"row {i}" for i in range(ROWS)]

# (case, our callable, reference callable, argument tuples)
CASES = [
    ("binding_one_arg", probe.one, ref_one, [(v,) for v in numbers]),
    ("binding_default", probe.plain, ref_plain, [(v,) for v in numbers]),
    ("hlv_abs", "hlv_abs", Ref.hlv_abs, [(v,) for v in numbers]),
    ("hlv_upper", "hlv_upper", Ref.hlv_upper, [(t,) for t in texts]),
    ("hlv_left_default", "hlv_left", Ref.hlv_left, [(t,) for t in texts]),
    ("hlv_if", "hlv_if", Ref.hlv_if, [(v > 0, v, -v) for v in numbers]),
    ("hlv_max_varargs", "hlv_max", Ref.hlv_max, [(v, 1.0, -v) for v in numbers]),
]


def best_time(fn, rows):
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        for args in rows:
            fn(*args)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    print(f"# {ROWS} row-wise calls per case, best of {RUNS}")
    waiting = []
    for case, ours, ref, rows in CASES:
        if isinstance(ours, str):
            if ours not in tableops2._body_names:
                waiting.append(ours)
                continue
            ours = getattr(tableops2.TableopsC2, ours)
        t_ours, t_ref = best_time(ours, rows), best_time(ref, rows)
        print(f"BENCH {case} ours={t_ours:.4f} ref={t_ref:.4f} ratio={t_ours / t_ref:.2f}")
    if waiting:
        print(f"# no body yet, not timed: {', '.join(waiting)}")


if __name__ == "__main__":
    main()
