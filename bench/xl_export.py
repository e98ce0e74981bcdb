"""Worksheet exports and worksheet files against what a user would otherwise call.

Data: a generated frame of 50,000 rows by 10 mixed columns (integers, floats
with gaps, texts, formula-looking texts, true-or-false, categories, and the
nullable Int64, Float64, string and boolean kinds) for the Excel, CSV and
JSON exports; 1,000,000 rows by 4 columns for saving and opening a
worksheet file.  The Excel workbook is read back with openpyxl and checked
against the frame before it is timed.
Prints `BENCH <case> ours=<s> ref=<s> ratio=<ours/ref>`.
"""
import io
import os
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import numpy as np  # noqa: E402
import openpyxl  # noqa: E402
import pandas as pd  # noqa: E402
import xlsxwriter  # noqa: E402
from benchlib import best, report  # noqa: E402
from openpyxl.utils.dataframe import dataframe_to_rows  # noqa: E402

from halvoracore.sheetmgr import WorksheetManager  # noqa: E402
from halvoracore.wire_base import InMemoryConnConf, LocalFileConnConf  # noqa: E402

ROWS, FILE_ROWS = 50_000, 1_000_000


def mixed(n):
    rng = np.random.default_rng(1)
    words = np.array(["alpha", "beta", "gamma", "delta", "=1+2"])
    return pd.DataFrame({
        "id": np.arange(n), "qty": rng.integers(0, 1000, n),
        "price": np.where(rng.random(n) < 0.1, np.nan, rng.normal(100, 30, n).round(2)),
        "name": words[rng.integers(0, 5, n)].astype(object), "flag": rng.random(n) < 0.5,
        "kind": pd.Categorical(words[rng.integers(0, 4, n)]),
        "count": pd.array(np.where(rng.random(n) < 0.1, None, rng.integers(0, 50, n)), dtype="Int64"),
        "ratio": pd.array(np.where(rng.random(n) < 0.1, None, rng.random(n)), dtype="Float64"),
        "label": pd.array(words[rng.integers(0, 5, n)], dtype="string"),
        "ok": pd.array(np.where(rng.random(n) < 0.1, None, rng.random(n) < 0.5), dtype="boolean"),
    })


def plain_rows(df):
    """What openpyxl and XlsxWriter can take: nullable kinds as plain objects, gaps as None."""
    plain = df.astype(object)
    return plain.where(df.notna(), None)


def openpyxl_write(df, path):
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Data")
    for row in dataframe_to_rows(plain_rows(df), index=False, header=True):
        sheet.append(row)
    book.save(path)


def xlsxwriter_write(df, path):
    book = xlsxwriter.Workbook(path, {"constant_memory": True, "strings_to_formulas": False, "nan_inf_to_errors": True})
    sheet = book.add_worksheet("Data")
    sheet.write_row(0, 0, list(df.columns))
    for r, row in enumerate(plain_rows(df).itertuples(index=False), start=1):
        sheet.write_row(r, 0, row)
    book.close()


def read_back(path):
    """The rows of "Data", each as wide as the header (a read-only sheet leaves trailing gaps out)."""
    rows = [list(r) for r in openpyxl.load_workbook(path, read_only=True)["Data"].iter_rows(values_only=True)]
    return [row + [None] * (len(rows[0]) - len(row)) for row in rows]


def bench_excel(folder, manager, df):
    ours_path, ref_path = os.path.join(folder, "ours.xlsx"), os.path.join(folder, "ref.xlsx")
    export = lambda: manager.export_to_xl(ours_path, sample_size=None, for_xl_prep=False)  # noqa: E731
    assert export().success
    openpyxl_write(df, ref_path)
    # openpyxl alone rounds floats to 16 digits; the export must read back as the frame.
    assert read_back(ours_path)[1:] == [list(row) for row in plain_rows(df).itertuples(index=False)], "read-back differs"
    report("xl_export_50k_x10_vs_openpyxl", best(export, 3), best(lambda: openpyxl_write(df, ref_path), 1))
    report("xl_export_50k_x10_vs_xlsxwriter_constant_memory", best(export, 3),
           best(lambda: xlsxwriter_write(df, ref_path), 1))
    prepared = lambda: manager.export_to_xl(ours_path, sample_size=None)  # noqa: E731
    assert prepared().success
    report("xl_export_prepared_50k_x10_vs_openpyxl", best(prepared, 3), best(lambda: openpyxl_write(df, ref_path), 1))


def bench_text(folder, manager, df):
    path = os.path.join(folder, "out")
    report("csv_export_50k_x10", best(lambda: manager.export_to_csv(path + ".csv")),
           best(lambda: df.to_csv(path + "_ref.csv", index=False, encoding="utf-8")))
    report("json_export_50k_x10", best(lambda: manager.export_to_json(path + ".json")),
           best(lambda: df.to_json(path + "_ref.json")))


def bench_sheet_file(folder):
    rng = np.random.default_rng(2)
    df = pd.DataFrame({"a": np.arange(FILE_ROWS), "b": rng.random(FILE_ROWS).round(6),
                       "c": np.array(["x", "yy", "zzz"])[rng.integers(0, 3, FILE_ROWS)], "d": rng.random(FILE_ROWS) < 0.5})
    manager = WorksheetManager()
    manager.load(InMemoryConnConf(df=df))
    path, ref_path = os.path.join(folder, "big.hlv"), os.path.join(folder, "big_ref.zip")

    def ref_save():
        with zipfile.ZipFile(ref_path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("meta.json", "{}")
            archive.writestr("original.csv", df.to_csv(index=False))
            archive.writestr("present.csv", df.to_csv(index=False))

    def ref_open():
        with zipfile.ZipFile(ref_path) as archive:
            return [pd.read_csv(io.BytesIO(archive.read(n))) for n in ("original.csv", "present.csv")]

    def ours_open():
        opened = WorksheetManager()
        assert opened.load_sheetdoc(LocalFileConnConf(file_path=path)).success
        return opened

    report("sheetdoc_save_1m_rows", best(lambda: manager.save_sheetdoc_to_local_path(path), 2), best(ref_save, 2))
    report("sheetdoc_open_1m_rows", best(ours_open, 2), best(ref_open, 2))


def main():
    df = mixed(ROWS)
    manager = WorksheetManager()
    manager.load(InMemoryConnConf(df=df))
    with tempfile.TemporaryDirectory() as folder:
        bench_excel(folder, manager, df)
        bench_text(folder, manager, df)
        bench_sheet_file(folder)


if __name__ == "__main__":
    main()
