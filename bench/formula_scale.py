"""Filter, formula and group-by on the Dask engine over a CSV larger than memory.

The recorded steps (RUN_FILTER "col[units] >= 3", RUN_FORMULA
"ROUND(col[units] * col[unit_price], 2)", GROUP_BY region with the sum of the
new column) run through TableopsC.run_step on a Dask frame read in 16 MB
blocks, against plain dask.dataframe doing the same work.  Each run of a side
is a child process whose address space is capped (--cap-gb, 4 GB), so a step
that holds the whole file fails instead of finishing; the sides take turns,
--runs times (3), and the best run of each counts.  Both sides run Dask's
threaded scheduler with --threads threads (Dask's own count by default: one a
core), named in the report beside the machine's cores.

Size: --gb of generated CSV, 0.25 GB by default (20 million rows); the file is
written to a temporary folder and deleted afterwards.
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(REPO)]

from benchlib import report  # noqa: E402

BLOCK_ROWS = 500_000
BLOCKSIZE = "16MB"
FILTER = "col[units] >= 3"
FORMULA = "ROUND(col[units] * col[unit_price], 2)"
KEEP_FREE = 20 * 2**30


def write_csv(path, gb):
    """About `gb` GB of rows: one generated block written again and again.

    Every column is read by the steps: the filter step's query keeps Dask
    from leaving unread columns unparsed, which would time the filter here.
    """
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(11)
    block = pd.DataFrame({
        "region": rng.choice(["north", "south", "east", "west", "centre", "coast", "hills", "lakes"], BLOCK_ROWS),
        "units": rng.integers(1, 10, BLOCK_ROWS),
        "unit_price": rng.integers(100, 10_000, BLOCK_ROWS) / 100,
    })
    header, body = block.to_csv(index=False).encode().split(b"\n", 1)
    target = int(gb * 2**30)
    with open(path, "wb") as out:
        out.write(header + b"\n")
        while out.tell() < target:
            out.write(body)
    return BLOCK_ROWS * ((target + len(body) - 1) // len(body))


def run_ours(dd, path):
    from halvoracore.steps import Step, StepParam, StepType
    from halvoracore.tableops import TableopsC

    def step(step_type, **params):
        s = Step()
        s.step_type = step_type
        s.step_params = {StepParam[k]: v for k, v in params.items()}
        return s

    runner = TableopsC()
    df = dd.read_csv(path, blocksize=BLOCKSIZE)
    df = runner.run_step(df, step(StepType.RUN_FILTER, FILTER_EXPRESSION=FILTER))
    df = runner.run_step(df, step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="revenue", FORMULA_EXPRESSION=FORMULA))
    grouped = runner.run_step(df, step(StepType.GROUP_BY, COLUMN_LIST=["region"],
                                       GROUP_BY_AGG_DICT={"revenue": ["sum"]}))
    return grouped.compute().set_index("region")["revenue_sum"]


def run_ref(dd, path):
    df = dd.read_csv(path, blocksize=BLOCKSIZE)
    df = df[df.units >= 3]
    df = df.assign(revenue=(df.units * df.unit_price).round(2))
    grouped = df.groupby(["region"]).agg({"revenue": ["sum"]})
    return grouped.compute()[("revenue", "sum")]


def child(side, path, cap_gb, threads):
    """One side, timed, under the address-space cap; prints its time, peak and totals."""
    cap = int(cap_gb * 2**30)
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    import dask
    import dask.dataframe as dd

    start = time.perf_counter()
    with dask.config.set(scheduler="threads", num_workers=threads):
        totals = (run_ours if side == "ours" else run_ref)(dd, path)
    seconds = time.perf_counter() - start
    peak_gb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 2**20
    print(json.dumps({"seconds": seconds, "peak_gb": peak_gb, "totals": totals.round(2).sort_index().to_dict()}))


def measure(side, path, cap_gb, threads):
    # Few malloc arenas, and pyarrow's buffers from malloc too: each thread's
    # own arena, in malloc or pyarrow's allocator, would reserve address
    # space the cap counts (plain Dask alone then fails a 4 GB cap at 15 threads).
    env = {**os.environ, "MALLOC_ARENA_MAX": "2", "ARROW_DEFAULT_MEMORY_POOL": "system"}
    done = subprocess.run([sys.executable, __file__, "--child", side, "--csv", path, "--cap-gb", str(cap_gb),
                           "--threads", str(threads)],
                          capture_output=True, text=True, env=env, check=False)
    if done.returncode != 0:
        sys.exit(f"{side} failed under the {cap_gb} GB cap:\n{done.stderr[-2000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gb", type=float, default=0.25, help="size of the generated CSV in GB")
    parser.add_argument("--cap-gb", type=float, default=4.0, help="address-space cap of each side in GB")
    parser.add_argument("--runs", type=int, default=3, help="runs of each side, the best counts")
    parser.add_argument("--threads", type=int, help="threads of Dask's scheduler (Dask's own count by default)")
    parser.add_argument("--child", choices=["ours", "ref"], help=argparse.SUPPRESS)
    parser.add_argument("--csv", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.threads is None:
        from dask.system import CPU_COUNT
        args.threads = CPU_COUNT
    if args.child:
        child(args.child, args.csv, args.cap_gb, args.threads)
        return
    folder = tempfile.mkdtemp(prefix="formula_scale_")
    try:
        if shutil.disk_usage(folder).free < args.gb * 2**30 + KEEP_FREE:
            sys.exit(f"not enough free disk for {args.gb} GB beside {KEEP_FREE // 2**30} GB kept free")
        path = os.path.join(folder, "sales.csv")
        rows = write_csv(path, args.gb)
        runs = {"ref": [], "ours": []}
        for _ in range(args.runs):
            for side, done in runs.items():
                done.append(measure(side, path, args.cap_gb, args.threads))
        ref, ours = (min(runs[side], key=lambda run: run["seconds"]) for side in ("ref", "ours"))
        if ours["totals"] != ref["totals"]:
            sys.exit(f"the totals differ:\nours {ours['totals']}\nref  {ref['totals']}")
        print(f"# {args.gb:g} GB, {rows:,} rows, cap {args.cap_gb:g} GB, {os.cpu_count()} cores, "
              f"{args.threads} threads: peak ours {ours['peak_gb']:.2f} GB, ref {ref['peak_gb']:.2f} GB", flush=True)
        report(f"dask_filter_formula_group_{args.gb:g}gb", ours["seconds"], ref["seconds"])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
