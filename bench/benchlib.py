"""Timing and the one report line shared by the benchmarks."""
import timeit


def best(fn, runs=5):
    """The fastest of `runs` single calls of `fn`, in seconds."""
    return min(timeit.repeat(fn, number=1, repeat=runs))


def report(case, ours, ref):
    print(f"BENCH {case} ours={ours:.6g} ref={ref:.6g} ratio={ours / ref:.3f}", flush=True)
