"""The natively written workbook reads back as the one openpyxl writes."""
import numpy as np
import openpyxl
import pandas as pd
import pytest
from openpyxl.cell import WriteOnlyCell
from openpyxl.utils import get_column_letter
from openpyxl.utils.dataframe import dataframe_to_rows

from halvoracore.sheetmgr import WorksheetManager
from halvoracore.wire_base import InMemoryConnConf


def label(dtype):
    name = str(dtype)
    return next((v for k, v in (("int", "Integer"), ("float", "Float"), ("bool", "Bool")) if k in name), "String")


def reference(df, path, prep):
    """The export written by openpyxl alone, cell by cell."""
    plain = df.reset_index(drop=True).astype({c: object for c in df.columns
                                              if pd.api.types.is_extension_array_dtype(df[c].dtype)})
    plain = plain.apply(lambda s: s.where(s.notna(), None) if s.dtype == object else s)
    book = openpyxl.Workbook(write_only=True)
    data = book.create_sheet("Data")
    data.freeze_panes = "A2"

    def cells(sheet, row, header):
        out = []
        for v in row:
            if header or (isinstance(v, str) and v.startswith("=")):
                c = WriteOnlyCell(sheet, value=v)
                if header:
                    c.style = "Pandas"
                if isinstance(v, str) and v.startswith("="):
                    c.data_type = "s"
                v = c
            out.append(v)
        return out

    if prep:
        original, types = book.create_sheet("__Original_Data"), book.create_sheet("__Data_Types")
        original.sheet_state = types.sheet_state = "veryHidden"
        data.column_dimensions["A"].hidden = True
        types.append(["index", "Integer"])
        for c in df.columns:
            types.append(cells(types, [c, label(df[c].dtype)], False))
    n = 0
    for row in dataframe_to_rows(plain, index=prep, header=True):
        if all(v is None or v != v for v in row):
            continue
        row = list(row)
        if prep:
            if n == 0:
                row[0] = "index"
            original.append(cells(original, row, False))
        data.append(cells(data, row, n == 0))
        n += 1
    if prep:
        data.auto_filter.ref = f"A1:{get_column_letter(len(df.columns) + 1)}{len(df) + 2}"
    book.save(path)


def described(path):
    book = openpyxl.load_workbook(path)
    sheets = []
    for ws in book.worksheets:
        cells = [[(c.value, c.data_type, c.style, c.number_format) for c in row] for row in ws.iter_rows()]
        hidden = {k: d.hidden for k, d in ws.column_dimensions.items()}
        sheets.append((ws.title, ws.sheet_state, ws.freeze_panes, ws.auto_filter.ref, hidden, cells))
    return sheets


@pytest.fixture
def mixed():
    """Values that openpyxl alone writes exactly too: numbers of at most 16 digits."""
    rng = np.random.default_rng(7)
    n = 40
    return pd.DataFrame({
        "int": rng.integers(-10**12, 10**12, n), "small": rng.integers(0, 200, n).astype("uint8"),
        "float": np.where(rng.random(n) < 0.2, np.nan, (rng.normal(size=n) * 1e6).round(3)),
        "f32": (rng.integers(-800, 800, n) / 8).astype("float32"), "flag": rng.random(n) < 0.5,
        "text": [None if i % 7 == 0 else f" <a&b> {i} " if i % 5 == 0 else f"=SUM(A{i})" if i % 3 == 0 else f"t{i}é"
                 for i in range(n)],
        "string": pd.array([None if i % 4 == 0 else f"s\t{i}" for i in range(n)], dtype="string"),
        "cat": pd.Categorical(rng.choice(["x", "y", "z"], n)),
        "Int64": pd.array([None if i % 6 == 0 else i * 10**9 for i in range(n)], dtype="Int64"),
        "Float64": pd.array([None if i % 5 == 0 else i / 4 for i in range(n)], dtype="Float64"),
        "boolean": pd.array([None if i % 3 == 0 else i % 2 == 0 for i in range(n)], dtype="boolean"),
        "objects": [[1, 2.5, True, "", None, "  ", float("inf"), -0.0][i % 8] for i in range(n)],
    })


@pytest.mark.parametrize("prep", [True, False])
def test_native_matches_openpyxl(tmp_path, mixed, prep, rows_given_to_openpyxl):
    m = WorksheetManager()
    m.load(InMemoryConnConf(df=mixed))
    ours, ref = tmp_path / "ours.xlsx", tmp_path / "ref.xlsx"
    assert m.export_to_xl(str(ours), for_xl_prep=prep).success
    assert rows_given_to_openpyxl == [0]  # openpyxl wrote the frame of the workbook only
    reference(mixed, ref, prep)
    assert described(ours) == described(ref)
    # Formula-looking texts stay texts.
    at = list(mixed.columns).index("text") + prep
    texts = [row[at] for row in described(ours)[0][5][1:] if str(row[at][0]).startswith("=")]
    assert texts and all(t[1] == "s" for t in texts)


def test_empty_rows_are_left_out_natively(tmp_path):
    df = pd.DataFrame({"a": [1.0, np.nan, 3.0], "b": ["x", None, ""]})
    m = WorksheetManager()
    m.load(InMemoryConnConf(df=df))
    ours, ref = tmp_path / "ours.xlsx", tmp_path / "ref.xlsx"
    assert m.export_to_xl(str(ours), for_xl_prep=False).success
    reference(df, ref, False)
    assert described(ours) == described(ref)
    assert [r[0][0] for r in described(ours)[0][5]] == ["a", 1, 3]


def test_dates_and_other_objects_go_the_openpyxl_way(tmp_path, rows_given_to_openpyxl):
    df = pd.DataFrame({"d": pd.to_datetime(["2020-01-02", "2021-01-02"]), "o": [np.int64(3), "x"],
                       "big": [2**70, 1]})
    m = WorksheetManager()
    m.load(InMemoryConnConf(df=df))
    assert m.export_to_xl(str(tmp_path / "d.xlsx")).success
    rows = [list(r) for r in openpyxl.load_workbook(tmp_path / "d.xlsx")["Data"].iter_rows(values_only=True)]
    assert rows[1][1].year == 2020 and rows[1][2] == 3 and rows[2][2] == "x"
    assert rows_given_to_openpyxl == [2]
