"""The notebook road on a worker, end to end: run with `make demo`.

A region's console and one worker run here on loopback, behind one front
door on a free port of 127.0.0.1 (a Kubernetes worker is reached at its
console's own address).  The script logs in, creates a worker, opens a
process on it, loads a CSV, prepares it with recorded steps that run on the
worker (rename, filter, a formula, group-by), fetches the frame, saves the
worksheet, kills the process and terminates the worker.
"""
import os
import random
import sys
import tempfile
from contextlib import contextmanager
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO))
# A notebook's log lines: the short interactive form.
os.environ.setdefault("HLV_INTERACTIVE", "true")

from loopback.console_regions import regions_area  # noqa: E402
from loopback.console_service import FakeConsole  # noqa: E402
from loopback.console_workers import workers_of  # noqa: E402
from loopback.front_door import FrontDoor  # noqa: E402
from loopback.worker_service import FakeWorker  # noqa: E402

from halvoracore.core_types import CoreDef  # noqa: E402
from halvoracore.region_hub import regions  # noqa: E402
from main import CITIES, stage  # noqa: E402  (the local road, beside this script)

ROWS = 20_000
EMAIL, PASSWORD = "ana@example.com", "loopback-only"


def write_sales_csv(path):
    rng = random.Random(7)
    with open(path, "w", encoding="utf-8") as out:
        out.write("order_id,City,units,unit_price\n")
        for i in range(ROWS):
            out.write(f"{i},{rng.choice(CITIES)},{rng.randint(1, 20)},{rng.uniform(1, 90):.2f}\n")


@contextmanager
def loopback_region():
    """A console with one user and a worker behind one front door; yields its address."""
    console, worker = FakeConsole(), FakeWorker.node_service()
    door = FrontDoor(console_port=int(console.host.split(":")[1]), worker_base_port=worker.base_port)
    regions_area(console).add_user(EMAIL, password=PASSWORD, username="ana")
    workers_of(console).launch_state = "RUNNING"
    try:
        yield f"http://127.0.0.1:{door.port}"
    finally:
        door.close()
        worker.close()
        console.close()


def main():
    print(f"halvoracore {CoreDef.CORE_VERSION}")
    # Everything the demo writes goes away with this folder, also when it fails.
    with tempfile.TemporaryDirectory(prefix="halvora-worker-demo-") as tmp:
        return walk(Path(tmp))


def walk(folder):
    csv_path = folder / "sales.csv"
    write_sales_csv(csv_path)

    with loopback_region() as url:
        with stage(f"log in to the region at {url}"):
            region = regions.login(url, EMAIL, password=PASSWORD, save_config=False)
            print(f"   {region.key}")

        with stage("create a worker"):
            worker = region.create_worker()
            print(f"   {worker.name} ({worker.type}, {worker.status})")

        with stage(f"open a process and load {csv_path.name} ({ROWS:,} rows)"):
            proc = worker.load({"conn_type": "WORKER_FILE", "file_path": str(csv_path)})
            print(f"   process {proc.proc_id}, {len(proc.sheetmgr.sheetdoc.df):,} rows")

        steps = [
            ("rename City to city", lambda: proc.rename_column("City", "city")),
            ("filter units >= 3", lambda: proc.filter("col[units] >= 3")),
            ("formula revenue", lambda: proc.run_formula("revenue", "ROUND(col[units] * col[unit_price], 2)")),
            ("group by city", lambda: proc.group_by_column(["city"], {"revenue": ["sum", "mean"],
                                                                     "units": ["sum"]})),
        ]
        for title, run in steps:
            with stage(title + " (on the worker)"):
                run()

        with stage("fetch the frame"):
            df = proc.get_df_copy()
            print(f"   {len(df)} rows, columns {list(df.columns)}")

        target = folder / f"sales{CoreDef.APP_FILE_TYPE}"
        with stage("save the worksheet"):
            proc.save_sheetdoc(str(target))
            print(f"   {target.name} ({target.stat().st_size / 1e3:.1f} kB)")

        with stage("kill the process"):
            proc.kill()
            print(f"   alive: {proc.alive}")

        with stage("terminate the worker"):
            worker.terminate()
            print(f"   terminating: {worker.terminating}")

    print()
    print(df.sort_values("revenue_sum", ascending=False).to_string(index=False))
    return df


if __name__ == "__main__":
    main()
