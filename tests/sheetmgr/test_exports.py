"""Excel, CSV and JSON exports, read back with openpyxl and pandas."""
import datetime
import json

import numpy as np
import openpyxl
import pandas as pd
import pytest

from halvoracore.sheetmgr import WorksheetManager
from halvoracore.wire_base import InMemoryConnConf


def with_frame(df):
    m = WorksheetManager()
    m.load(InMemoryConnConf(df=df))
    return m


def rows(path, sheet="Data"):
    return [list(r) for r in openpyxl.load_workbook(path)[sheet].iter_rows(values_only=True)]


@pytest.fixture
def mixed():
    return pd.DataFrame({
        "i": [3, 1, 2], "f": [1.5, np.nan, -2.25], "t": ["=SUM(A1:A2)", "plain", None],
        "s": pd.array(["=1+1", None, "z"], dtype="string"), "c": pd.Categorical(["p", "q", "p"]),
        "I": pd.array([1, None, 3], dtype="Int64"), "F": pd.array([0.5, None, 1.5], dtype="Float64"),
        "b": pd.array([True, None, False], dtype="boolean"), "bb": [True, False, True],
        "d": pd.to_datetime(["2020-01-02 00:00:00", None, "2021-03-04 05:06:07"]), "u": np.array([1, 2, 3], dtype="uint8"),
    })


def test_prepared_workbook(tmp_path, mixed, texts):
    m = with_frame(mixed)
    m.sheetdoc.df = m.sheetdoc.df.rename(columns={"u": "=u"})
    path = str(tmp_path / "out.xlsx")
    result = m.export_to_xl(path)
    assert result.success and result.msg.startswith("Excel export completed in ") and result.msg.endswith(
        " seconds. File: " + path)
    book = openpyxl.load_workbook(path)
    assert book.sheetnames == ["Data", "__Original_Data", "__Data_Types"]
    assert [book[s].sheet_state for s in book.sheetnames] == ["visible", "veryHidden", "veryHidden"]
    data = book["Data"]
    assert data.freeze_panes == "A2" and data.column_dimensions["A"].hidden and data.auto_filter.ref == "A1:L5"
    assert all(c.style == "Pandas" for c in data[1]) and all(c.data_type == "s" for c in data[1])
    header = ["index", "i", "f", "t", "s", "c", "I", "F", "b", "bb", "d", "=u"]
    expected = [
        header,
        [0, 3, 1.5, "=SUM(A1:A2)", "=1+1", "p", 1, 0.5, True, True, datetime.datetime(2020, 1, 2), 1],
        [1, 1, None, "plain", None, "q", None, None, None, False, None, 2],
        [2, 2, -2.25, None, "z", "p", 3, 1.5, False, True, datetime.datetime(2021, 3, 4, 5, 6, 7), 3],
    ]
    assert rows(path) == expected and rows(path, "__Original_Data") == expected
    assert all(c.data_type != "f" for row in data.iter_rows() for c in row)
    assert rows(path, "__Data_Types") == [["index", "Integer"], ["i", "Integer"], ["f", "Float"], ["t", "String"],
                                          ["s", "String"], ["c", "String"], ["I", "String"], ["F", "String"],
                                          ["b", "Bool"], ["bb", "Bool"], ["d", "String"], ["=u", "Integer"]]
    assert m.sheetdoc.df.equals(mixed.rename(columns={"u": "=u"}))
    assert texts(m)[-1] == ("SUCCESSFUL", "SYS_LOG", result.msg)


def test_plain_workbook_drops_empty_rows(tmp_path):
    path = str(tmp_path / "plain.xlsx")
    m = with_frame(pd.DataFrame({"a": [1, None, 3], "b": ["x", None, None]}))
    assert m.export_to_xl(path, for_xl_prep=False).success
    book = openpyxl.load_workbook(path)
    assert book.sheetnames == ["Data"] and book["Data"].auto_filter.ref is None
    assert not book["Data"].column_dimensions["A"].hidden
    assert rows(path) == [["a", "b"], [1, "x"], [3, None]]


FORMULAS = ["=1+1", '=HYPERLINK("https://host.invalid/x","y")', "=cmd|' /C calc'!A0"]


@pytest.mark.parametrize("prep", [True, False])
@pytest.mark.parametrize("extra", [{}, {"when": pd.to_datetime(["2020-01-02"] * 3)}], ids=["native", "openpyxl"])
def test_formula_texts_stay_texts_in_every_sheet(tmp_path, prep, extra):
    import zipfile

    df = pd.DataFrame([FORMULAS] * 3, columns=FORMULAS).assign(**extra)
    path = str(tmp_path / "f.xlsx")
    assert with_frame(df).export_to_xl(path, for_xl_prep=prep).success
    with zipfile.ZipFile(path) as archive:
        sheets = [n for n in archive.namelist() if n.startswith("xl/worksheets/")]
        assert len(sheets) == (3 if prep else 1)
        assert not [n for n in sheets if b"<f>" in archive.read(n) or b"<f " in archive.read(n)]
    labels, first = list(df.columns), [0] if prep else []
    header = (["index"] if prep else []) + labels
    for sheet in ["Data", "__Original_Data"] if prep else ["Data"]:
        got = rows(path, sheet)
        assert got[0] == header and [r[len(first):len(first) + 3] for r in got[1:]] == [FORMULAS] * 3
    if prep:
        assert [r[0] for r in rows(path, "__Data_Types")] == ["index"] + labels


@pytest.mark.parametrize("method, size, firsts", [
    ("top", 2, [0, 1]), ("TOP", 10, [0, 1, 2, 3, 4]), ("bottom", 2, [3, 4]), ("ALL", 2, [0, 1, 2, 3, 4]),
    ("other", 1, [0, 1, 2, 3, 4]), ("RANDOM", None, [0, 1, 2, 3, 4]), (None, None, [0, 1, 2, 3, 4]),
])
def test_sampling(tmp_path, method, size, firsts):
    path = str(tmp_path / "s.xlsx")
    assert with_frame(pd.DataFrame({"v": range(5)})).export_to_xl(path, method, size).success
    got = rows(path)[1:]
    assert [r[1] for r in got] == firsts and [r[0] for r in got] == list(range(len(firsts)))


def test_random_rows_are_renumbered(tmp_path):
    path = str(tmp_path / "r.xlsx")
    assert with_frame(pd.DataFrame({"v": range(20)})).export_to_xl(path, "random", 5).success
    got = rows(path)[1:]
    assert [r[0] for r in got] == [0, 1, 2, 3, 4] and len({r[1] for r in got}) == 5


@pytest.mark.parametrize("method, size, msg", [
    (None, 5, "Excel Export Failed failed ()"),
    ("RANDOM", 50, "Excel Export Failed failed (Cannot take a larger sample than population when 'replace=False')"),
])
def test_export_failures(tmp_path, method, size, msg, texts):
    m = with_frame(pd.DataFrame({"v": range(3)}))
    result = m.export_to_xl(str(tmp_path / "f.xlsx"), method, size)
    assert result.error and result.msg == msg and result.details
    assert texts(m)[-1] == ("ERROR", "SYS_LOG", msg + "\nDetails: " + result.details)


def test_export_replaces_and_leaves_no_temporary(tmp_path):
    path = tmp_path / "o.xlsx"
    path.write_text("old")
    assert with_frame(pd.DataFrame({"v": [1]})).export_to_xl(str(path)).success
    assert rows(str(path))[1] == [0, 1] and not (tmp_path / "o.xlsx.tmp").exists()
    m = WorksheetManager()
    m.sheetdoc = None
    with pytest.raises(AssertionError):
        m.export_to_xl(str(path))


def test_csv_and_json(tmp_path, texts):
    df = pd.DataFrame({"a": [1, 2], "b": ["é", "=x"]}, index=pd.Index([5, 6], name="idx"))
    m = with_frame(df)
    csv, js = tmp_path / "o.csv.gz", tmp_path / "o.json"
    csv.write_text("old")
    assert m.export_to_csv(str(csv)).msg == "Completed saving to csv"
    assert csv.read_text(encoding="utf-8") == "a,b\n1,é\n2,=x\n"
    assert m.export_to_json(str(js)).msg == "Completed saving to json"
    assert json.loads(js.read_text()) == json.loads(df.to_json())
    assert [t[2] for t in texts(m)[-2:]] == [f"Saving csv to {csv}", f"Saving json to {js}"]


def test_text_export_failures(tmp_path, texts):
    m = with_frame(pd.DataFrame({"a": [1]}))
    m.sheetdoc.df = None
    result = m.export_to_csv(str(tmp_path / "x.csv"))
    assert result.error and result.msg.startswith("Could not save to csv\n\nAssertionError occurred")
    assert texts(m)[-1][2] == f"Saving csv to {tmp_path / 'x.csv'}"
    m.sheetdoc = None
    assert m.export_to_json(str(tmp_path / "x.json")).msg.startswith("Could not save to json")


def test_profile_request(api, node, worker):
    m = WorksheetManager(node=node)
    m._create_node_socket_if_needed()
    result = m.create_profile(m.node_socket, "p-1", "Sales")
    assert result.success and result.msg == "Profile p-1 ready"
    assert (worker.profiles[0]["title"], worker.profiles[0]["compare_to_original"]) == ("Sales", False)
    with pytest.raises(AssertionError):
        m.create_profile(None, "p", "t")


# Date-time and duration columns of every unit, as Parquet files give them,
# are written as pandas writes its nanosecond ones: epoch milliseconds.
STAMPS = pd.Series(pd.to_datetime(["2026-12-17 10:00", None, "2001-07-20 20:17:40.123"], format="ISO8601"))
SPANS = pd.Series(pd.to_timedelta(["1 days 02:00:00", None, "-3 days +00:00:00.5"]))
UNIT_CASES = [
    ("datetime64[{}]", "timedelta64[{}]", None),
    ("timestamp[{}][pyarrow]", "duration[{}][pyarrow]", None),
    ("datetime64[{}, Europe/Berlin]", "timedelta64[{}]", "Europe/Berlin"),
    ("timestamp[{}, tz=UTC][pyarrow]", "duration[{}][pyarrow]", "UTC"),
]


@pytest.mark.parametrize("unit", ["ns", "us", "ms", "s"])
@pytest.mark.parametrize("stamp_type, span_type, zone", UNIT_CASES)
def test_json_export_writes_every_unit_as_epoch_milliseconds(tmp_path, unit, stamp_type, span_type, zone):
    stamps = STAMPS.dt.tz_localize(zone) if zone else STAMPS
    stamps, spans = stamps.dt.floor(unit), SPANS.dt.floor(unit)
    df = pd.DataFrame({"d": stamps.astype(stamp_type.format(unit)), "td": spans.astype(span_type.format(unit))})
    path = tmp_path / "o.json"
    m = with_frame(df)
    assert m.export_to_json(str(path)).success
    # The very file pandas writes for nanosecond columns of the same values.
    assert json.loads(path.read_text()) == json.loads(pd.DataFrame({"d": stamps, "td": spans}).to_json())
    back = pd.read_json(path, convert_dates=["d"])
    assert back["d"].tolist()[::2] == (stamps.dt.tz_convert(None) if zone else stamps).dt.floor("ms").tolist()[::2]
    assert pd.to_timedelta(back["td"], unit="ms").tolist()[::2] == spans.dt.floor("ms").tolist()[::2]
    assert back.isna().sum().tolist() == [1, 1]
    assert m.sheetdoc.df.dtypes.tolist() == df.dtypes.tolist()


@pytest.mark.parametrize("unit", ["us", "s"])
def test_json_export_writes_a_date_time_index_of_any_unit_as_epoch_milliseconds(tmp_path, unit):
    labels = pd.DatetimeIndex(["2026-12-17 10:00", "2001-07-20"], name="when")
    path = tmp_path / "o.json"
    assert with_frame(pd.DataFrame({"v": [1, 2]}, index=labels.as_unit(unit))).export_to_json(str(path)).success
    assert json.loads(path.read_text()) == {"v": {"1797501600000": 1, "995587200000": 2}}


def test_json_export_writes_dates_no_nanosecond_column_holds_as_iso_text(tmp_path):
    far = pd.Series([pd.Timestamp("0001-01-01"), pd.NaT, pd.Timestamp("9999-12-31 23:59:59"),
                     pd.Timestamp("2000-01-01")]).astype("datetime64[s]")
    df = pd.DataFrame({
        "far": far,
        "zoned": far.dt.tz_localize("Etc/GMT+5"),
        "micro": far.astype("datetime64[us]") + np.timedelta64(5, "us"),
        "arrow": far.astype("timestamp[s][pyarrow]"),
        "long": pd.Series(np.array([10**11, 0, -1, 1], dtype="timedelta64[s]")),
    }).set_axis(pd.DatetimeIndex(far.fillna(pd.Timestamp("1500-01-01"))))
    path = tmp_path / "o.json"
    assert with_frame(df).export_to_json(str(path)).success
    written = json.loads(path.read_text())
    assert written["far"] == {"0001-01-01T00:00:00": "0001-01-01T00:00:00", "1500-01-01T00:00:00": None,
                              "9999-12-31T23:59:59": "9999-12-31T23:59:59", "2000-01-01T00:00:00": "2000-01-01T00:00:00"}
    assert written["zoned"]["9999-12-31T23:59:59"] == "9999-12-31T23:59:59-05:00"
    back = pd.read_json(path, convert_dates=list(df.columns))
    for name in ["far", "zoned", "micro", "arrow"]:
        assert [None if v is None else pd.Timestamp(v) for v in back[name]] == [
            None if pd.isna(v) else v for v in df[name]], name
    assert back["long"].tolist() == [10**14, 0, -1000, 1000]
