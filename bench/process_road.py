"""A process handle on the loopback worker against the step runner itself.

Data: a generated frame of 1,000,000 rows (city, units, price, day), loaded
into a worker process from a CSV file on this machine.
- ten recorded steps (rename, retype, formula, filter, update, sort, missing
  values, categorical map, delete, group-by) sent one by one through a
  `Process` to the worker, which applies them with `TableopsC`, against the
  same ten steps run by `TableopsC` on the same frame in the worker's own
  process (a reset to the loaded frame between runs); the goal is at most
  5 % over the step runner plus one round trip per step;
- a CPU-bound loop in the main thread while a handle's heartbeat thread runs
  (every 0.2 s, so that it actually beats) against the same loop alone;
- `get_df_copy` of a worker's frame of 1,000,000 rows by 10 columns (texts,
  integers, floats with gaps, flags and dates; about 80 MB of CSV) against
  `pandas.read_csv` of the same CSV bytes with the same column types.  The
  worker builds its answer once, so the fetch times this side alone.
Prints `BENCH <case> ours=<s> ref=<s> ratio=<ours/ref>`.
"""
import contextlib
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(REPO), str(REPO / "tests")]
os.environ["HOME"] = tempfile.mkdtemp(prefix="hlv-bench-")

from benchlib import best, report  # noqa: E402

ROWS = 1_000_000
RUNS = 3


# The worker runs in a process of its own, as a real one would.  Asked for
# its times, it runs the steps it holds with the step runner on its own copy
# of the loaded frame, and reports that time and the time its run-steps
# answers took since it was last asked.
WORKER = f"""
import json, sys, time
sys.path[:0] = [{str(REPO)!r}, {str(REPO / "tests")!r}]
from fakes import worker_service
from halvoracore.steps import Step
from halvoracore.tableops import TableopsC

handled = [0.0]
answer = worker_service.HANDLERS["RunSteps"]
frame_answer = worker_service.HANDLERS["GetDF"]
frame_answers = {{}}


def built_once(worker, request):
    df = worker.sheets[worker.process]["df"]
    if id(df) not in frame_answers:
        frame_answers.clear()
        frame_answers[id(df)] = frame_answer(worker, request)
    return frame_answers[id(df)]


def timed(worker, request):
    start = time.perf_counter()
    try:
        return answer(worker, request)
    finally:
        handled[0] += time.perf_counter() - start


worker_service.HANDLERS["RunSteps"] = timed
worker_service.HANDLERS["GetDF"] = built_once
worker = worker_service.FakeWorker.node_service()
print(worker.base_port, flush=True)
for line in sys.stdin:
    (sheet,) = [s for number, s in worker.sheets.items() if number]
    if line.startswith("csv "):
        with open(line.split()[1], "w") as out:
            sheet["df"].to_csv(out, index=False)
        print("CSV", json.dumps({{c: str(t) for c, t in sheet["df"].dtypes.items()}}), flush=True)
        continue
    steps = [Step.create_from_dict(vars(s)) for s in sheet["steps"]]
    df = sheet["original"].copy()
    runner = TableopsC()
    start = time.perf_counter()
    for step in steps:
        df = runner.run_step(df, step)
    print("TIME", time.perf_counter() - start, handled[0], flush=True)
    handled[0] = 0.0
worker.close()
"""


def make_csv(path):
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(7)
    cities = np.array(["Oslo", "Rome", "Lima", "Kyiv", "Pune", "Cork"])
    prices = rng.uniform(1, 100, ROWS).round(2)
    prices[rng.integers(0, ROWS, ROWS // 50)] = np.nan
    pd.DataFrame({"city": cities[rng.integers(0, len(cities), ROWS)], "units": rng.integers(0, 10, ROWS),
                  "price": prices, "day": "2024-01-01"}).to_csv(path, index=False)


def make_frame_csv(path):
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(11)
    words = np.array(["alpha", "beta", "gamma", "delta", "epsilon"])
    cities = np.array(["Oslo", "Rome", "Lima", "Kyiv", "Pune", "Cork"])
    price = rng.uniform(1, 100, ROWS).round(2)
    price[rng.integers(0, ROWS, ROWS // 50)] = np.nan
    day = np.datetime64("2020-01-01") + rng.integers(0, 1500, ROWS).astype("timedelta64[D]")
    pd.DataFrame({"city": cities[rng.integers(0, len(cities), ROWS)], "units": rng.integers(0, 10, ROWS),
                  "price": price, "day": day, "order_id": rng.integers(0, 10**12, ROWS),
                  "ratio": rng.normal(size=ROWS), "paid": rng.integers(0, 2, ROWS).astype(bool),
                  "code": words[rng.integers(0, len(words), ROWS)], "score": rng.uniform(size=ROWS).round(6),
                  "stock": rng.integers(-500, 500, ROWS)}).to_csv(path, index=False)


def ten_steps(proc):
    proc.rename_column("city", "town")
    proc.change_column_type("units", "Decimal")
    proc.run_formula("revenue", "ROUND(col[units] * col[price], 2)")
    proc.filter("col[units] >= 2")
    proc.update_values("town", "Oslo", "Bergen")
    proc.sort_column(["revenue"], [False])
    proc.handle_missing("average", None, ["price", "revenue"])
    proc.categorical_map("town", "_code")
    proc.delete_columns(["day"])
    proc.group_by_column(["town"], {"revenue": ["sum", "mean"]})


class Owner:
    region = None

    def remove_proc_from_cache(self, proc_id):
        pass


def open_process(base_port, csv_path):
    from halvoracore.cloud_model import CloudRegion, LocalCloudNode
    from halvoracore.process_api import Process

    region = CloudRegion("local", "container", "Local container", "local")
    node = LocalCloudNode(region=region, dns_address="127.0.0.1", port=base_port, name="bench")
    proc = Process(node, Owner())
    proc.load({"conn_type": "WORKER_FILE", "file_path": csv_path})
    return proc


def round_trip(proc):
    """One heartbeat exchange on the handle's socket: the cost of a step's request and reply alone."""
    from halvoracore.node_api import node_api_glbl
    from halvoracore.wire_messages import HeartBeatRequest

    request, socket = HeartBeatRequest(), proc.sheetmgr.node_socket
    start = time.perf_counter()
    for _ in range(20):
        node_api_glbl.get_response(node_socket=socket, request=request)
    return (time.perf_counter() - start) / 20


def worker_answer(worker, command, prefix):
    """The worker's line that starts with `prefix`, after what the step runner prints before it."""
    worker.stdin.write(command + "\n")
    worker.stdin.flush()
    while True:
        line = worker.stdout.readline()
        if not line:
            raise RuntimeError("the worker ended")
        if line.startswith(prefix):
            return line[len(prefix):]


def worker_times(worker):
    """(step runner alone, run-steps answers)."""
    return tuple(float(x) for x in worker_answer(worker, "times", "TIME ").split())


def bench_steps(worker, proc):
    """The second line sets the handle against what the fake worker's answers
    took plus a bare round trip per step: what this side adds to the road."""
    ours, runner, answered = [], [], []
    for _ in range(RUNS):
        proc.sheetmgr.run_step_list_on_node([], reset_steps=True)
        worker_times(worker)
        start = time.perf_counter()
        ten_steps(proc)
        ours.append(time.perf_counter() - start)
        alone, handled = worker_times(worker)
        runner.append(alone)
        answered.append(handled)
    trip = round_trip(proc)
    best = ours.index(min(ours))
    report("process_ten_steps_1e6_rows", ours[best], min(runner))
    report("process_ten_steps_1e6_rows_vs_worker_answers_plus_round_trips", ours[best], answered[best] + 10 * trip)


def spin(seconds_of_work=3_000_000):
    total = 0
    for i in range(seconds_of_work):
        total += i * i % 7
    return total


def bench_heartbeat(proc):
    from halvoracore.core_types import CoreDef

    CoreDef.PROC_HEART_BEAT_SEC = 0.2
    alone, beside = [], []
    for _ in range(RUNS):
        start = time.perf_counter()
        spin()
        alone.append(time.perf_counter() - start)
        proc.alive = True
        beat = threading.Thread(target=proc._heartbeat, daemon=True)
        beat.start()
        start = time.perf_counter()
        spin()
        beside.append(time.perf_counter() - start)
        proc.alive = False
        beat.join()
    report("cpu_loop_beside_a_heartbeat", min(beside), min(alone))


def worker_csv(worker, path):
    """The CSV text and column types of the worker's current frame, as its answer carries them."""
    import json

    dtypes = json.loads(worker_answer(worker, f"csv {path}", "CSV "))
    return Path(path).read_bytes(), dtypes


def bench_frame_fetch(worker, proc, folder):
    import io

    import pandas as pd

    from halvoracore.compute_engines import DataFrameUtil

    proc.change_column_type("day", "DateTime")
    data, dtypes = worker_csv(worker, os.path.join(folder, "answer.csv"))
    types, dates = DataFrameUtil.split_dates(dtypes)
    proc.get_df_copy()  # the worker builds its answer once
    ours = best(proc.get_df_copy, RUNS)
    ref = best(lambda: pd.read_csv(io.BytesIO(data), dtype=types, parse_dates=dates or False), RUNS)
    report("process_get_df_copy_1e6x10", ours, ref)


@contextlib.contextmanager
def process_on_worker(folder, name, make):
    """A handle of a process of a new worker, loaded with the CSV file `make` writes."""
    from halvoracore.wire_protocol import SysCmd

    path = os.path.join(folder, name)
    make(path)
    worker = subprocess.Popen([sys.executable, "-c", WORKER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        SysCmd.INTERNAL_PORT_RANGE_BEGIN = base_port = int(worker.stdout.readline())  # before any step runs
        proc = open_process(base_port, path)
        proc.alive = False
        yield worker, proc
    finally:
        worker.stdin.close()
        worker.wait(10)


def main():
    from fakes import cloud_manager_stand_in

    class Patch:
        def setitem(self, mapping, key, value):
            mapping[key] = value

    cloud_manager_stand_in.install(Patch())
    with tempfile.TemporaryDirectory() as folder:
        with process_on_worker(folder, "rows.csv", make_csv) as (worker, proc):
            bench_steps(worker, proc)
            bench_heartbeat(proc)
        with process_on_worker(folder, "frame.csv", make_frame_csv) as (worker, proc):
            bench_frame_fetch(worker, proc, folder)


if __name__ == "__main__":
    main()
