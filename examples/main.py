"""The local worksheet road, end to end: run with `make demo`.

A generated CSV of 100 000 sales rows is inspected and sampled, loaded into a
worksheet, prepared by recorded steps (rename, change type, filter, a formula
column, group-by), saved as a worksheet file and read back.
"""
import io
import json
import random
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

import pandas as pd

from halvoracore.core_types import CoreDef
from halvoracore.disk_file import LocalFile, SheetdocFile
from halvoracore.sampling import SamplingSettings
from halvoracore.sheetdoc import ActivityLog, Worksheet
from halvoracore.steps import Step, StepParam as P, StepType
from halvoracore.tableops import TableopsC

ROWS = 100_000
CITIES = ["Lisbon", "Oslo", "Kyoto", "Quito", "Accra", "Hobart"]


@contextmanager
def stage(title):
    start = time.perf_counter()
    print(f"\n== {title}")
    yield
    print(f"   ({(time.perf_counter() - start) * 1000:.0f} ms)")


def write_sales_csv(path):
    rng = random.Random(7)
    with open(path, "w", encoding="utf-8") as out:
        out.write("order_id,City,units,unit_price,ordered\n")
        for i in range(ROWS):
            out.write(f"{i},{rng.choice(CITIES)},{rng.randint(1, 20)},{rng.uniform(1, 90):.2f},"
                      f"2024-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}\n")


def recorded_steps():
    return [
        Step(StepType.RENAME_COLUMN, {P.FROM_COLUMN_NAME: "City", P.TO_COLUMN_NAME: "city"}),
        Step(StepType.CHANGE_COLUMN_TYPE, {P.COLUMN_NAME: "ordered", P.COLUMN_TYPE: "Date Time"}),
        Step(StepType.RUN_FILTER, {P.FILTER_EXPRESSION: "col[units] >= 3"}),
        Step(StepType.RUN_FORMULA, {P.NEW_COLUMN_NAME: "revenue",
                                    P.FORMULA_EXPRESSION: "ROUND(col[units] * col[unit_price], 2)"}),
        Step(StepType.GROUP_BY, {P.COLUMN_LIST: ["city"], P.GROUP_BY_AGG_DICT: {"revenue": ["sum", "mean"], "units": ["sum"]}}),
    ]


def step_texts(sheet):
    return [json.dumps(step, default=Worksheet.json_converter, sort_keys=True) for step in sheet.step_list]


def save(sheet, path):
    meta = json.dumps(sheet.get_trimmed_sheetdoc_for_json(), default=Worksheet.json_converter)
    original, present = io.StringIO(), io.StringIO()
    sheet.original_df.to_csv(original, index=False)
    sheet.df.to_csv(present, index=False)
    SheetdocFile.save_sheetdoc_file(str(path), meta, original, present)


def main():
    print(f"halvoracore {CoreDef.CORE_VERSION}")
    # Everything the demo writes goes away with this folder, also when it fails.
    with tempfile.TemporaryDirectory(prefix="halvora-demo-") as tmp:
        walk(Path(tmp))


def walk(folder):
    csv_path = folder / "sales.csv"

    with stage(f"generate {ROWS:,} rows"):
        write_sales_csv(csv_path)
        print(f"   {csv_path} ({csv_path.stat().st_size / 1e6:.1f} MB)")

    files = LocalFile()
    with stage("read statistics"):
        stats = files.get_file_read_stats(str(csv_path))
        print(f"   encoding {stats.encoding!r}, about {stats.estimated_rows:,} rows")

    with stage("bottom and random samples of 1 000 rows"):
        for method in ("BOTTOM", "RANDOM"):
            settings = SamplingSettings(method)
            settings.sample_size_app = 1000  # the desktop client's sample size
            sample = files.load_csv(str(csv_path), settings, stats.encoding, stats.estimated_rows)
            print(f"   {method.lower():<6} {len(sample):>5} rows, first order {sample['order_id'].iloc[0]}")

    sheet = Worksheet(sheetdoc_name="Sales by city")
    with stage("load the whole file into a worksheet"):
        df = files.load_csv(str(csv_path), SamplingSettings("ALL"), stats.encoding, stats.estimated_rows)
        sheet.load_df(df, Step(StepType.LOAD, {P.CONN_CONF: {"conn_type": "LOCAL_FILE",
                                                             "file_path": str(csv_path)}}))
        print(f"   {sheet.row_count:,} rows, columns {list(sheet.df.columns)}")

    runner = TableopsC()
    with stage("run the recorded steps"):
        for step in recorded_steps():
            start = time.perf_counter()
            sheet.df = runner.run_step(sheet.df, step)
            sheet.step_list.append(step)
            sheet.activity_log_list.append(ActivityLog(activity_text=step.get_friendly_name()))
            print(f"   {step.get_friendly_name():<60.60} {len(sheet.df):>7,} rows "
                  f"{(time.perf_counter() - start) * 1000:6.1f} ms")
        print(sheet.df.sort_values("revenue_sum", ascending=False).to_string(index=False))

    target = folder / f"sales{CoreDef.APP_FILE_TYPE}"
    with stage("save the worksheet file"):
        save(sheet, target)
        print(f"   {target.name} ({target.stat().st_size / 1e6:.2f} MB)")

    with stage("read it back"):
        stored = SheetdocFile.read_sheetdoc_file(str(target))
        reopened = Worksheet.create_from_dict(stored.sheetdoc_data_dict)
        present = pd.read_csv(stored.present_data_bytes_io)
        same_steps = step_texts(reopened) == step_texts(sheet)
        print(f"   core version {stored.saving_core_version}, {len(reopened.step_list)} steps "
              f"({'identical' if same_steps else 'DIFFERENT'}), {len(present)} present rows, "
              f"{len(reopened.activity_log_list)} activity entries")


if __name__ == "__main__":
    main()
