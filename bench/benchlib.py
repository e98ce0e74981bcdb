"""Timing and the one report line shared by the benchmarks."""
import timeit


def best(fn, runs=5):
    """The fastest of `runs` single calls of `fn`, in seconds."""
    return min(timeit.repeat(fn, number=1, repeat=runs))


def report(case, ours, ref):
    print(f"BENCH {case} ours={ours:.6g} ref={ref:.6g} ratio={ours / ref:.3f}", flush=True)


def best_in_turn(ours, ref, runs=5):
    """The fastest single call of `ours` and of `ref` over `runs` rounds that
    run them in turn, so that a busy machine's moments meet both alike."""
    times = ([], [])
    for _ in range(runs):
        for fn, took in zip((ours, ref), times):
            took.append(min(timeit.repeat(fn, number=1, repeat=1)))
    return min(times[0]), min(times[1])
