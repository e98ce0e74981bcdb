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
  (every 0.2 s, so that it actually beats) against the same loop alone.
Prints `BENCH <case> ours=<s> ref=<s> ratio=<ours/ref>`.
"""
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

from benchlib import report  # noqa: E402

ROWS = 1_000_000
RUNS = 3


# The worker runs in a process of its own, as a real one would.  Asked for
# its times, it runs the steps it holds with the step runner on its own copy
# of the loaded frame, and reports that time and the time its run-steps
# answers took since it was last asked.
WORKER = f"""
import sys, time
sys.path[:0] = [{str(REPO)!r}, {str(REPO / "tests")!r}]
from fakes import worker_service
from halvoracore.steps import Step
from halvoracore.tableops import TableopsC

handled = [0.0]
answer = worker_service.HANDLERS["RunSteps"]


def timed(worker, request):
    start = time.perf_counter()
    try:
        return answer(worker, request)
    finally:
        handled[0] += time.perf_counter() - start


worker_service.HANDLERS["RunSteps"] = timed
worker = worker_service.FakeWorker.node_service()
print(worker.base_port, flush=True)
for line in sys.stdin:
    (sheet,) = [s for number, s in worker.sheets.items() if number]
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


def worker_times(worker):
    """(step runner alone, run-steps answers): the step runner's own output comes before them."""
    worker.stdin.write("times\n")
    worker.stdin.flush()
    while True:
        line = worker.stdout.readline()
        if not line:
            raise RuntimeError("the worker ended")
        if line.startswith("TIME "):
            return tuple(float(x) for x in line.split()[1:])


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


def main():
    from fakes import cloud_manager_stand_in
    from halvoracore.wire_protocol import SysCmd

    class Patch:
        def setitem(self, mapping, key, value):
            mapping[key] = value

    cloud_manager_stand_in.install(Patch())
    with tempfile.TemporaryDirectory() as folder:
        csv_path = os.path.join(folder, "rows.csv")
        make_csv(csv_path)
        worker = subprocess.Popen([sys.executable, "-c", WORKER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        try:
            base_port = int(worker.stdout.readline())  # the first line, before any step runs
            SysCmd.INTERNAL_PORT_RANGE_BEGIN = base_port
            proc = open_process(base_port, csv_path)
            proc.alive = False
            bench_steps(worker, proc)
            bench_heartbeat(proc)
        finally:
            worker.stdin.close()
            worker.wait(10)


if __name__ == "__main__":
    main()
