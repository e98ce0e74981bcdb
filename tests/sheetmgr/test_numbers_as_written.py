"""Every road that reads numbers from text gives them back as written: local
CSV loads and their samples, JSON loads, worksheet files, a worker's frame."""
import pytest

from halvoracore.disk_file import LocalFile
from halvoracore.sampling import SamplingSettings
from halvoracore.sheetmgr import WorksheetManager
from halvoracore.wire_base import InMemoryConnConf, LocalFileConnConf
from numbers_as_written import assert_as_written, csv_text, edge_columns, expected_frame, json_records

COLUMNS = edge_columns()


def settings(method, size):
    s = SamplingSettings(sampling_method=method)
    s.sample_size_worker, s.sample_size_app = size, None
    return s


@pytest.fixture
def edge_csv(tmp_path):
    path = tmp_path / "edges.csv"
    path.write_text(csv_text(COLUMNS))
    return str(path)


@pytest.mark.parametrize("method, size", [("ALL", 1000), ("TOP", 100), ("BOTTOM", 100), ("RANDOM", 100), ("RANDOM", 1000)])
def test_local_loads_and_samples_read_every_number_as_written(edge_csv, method, size):
    df = LocalFile().load_csv(edge_csv, settings(method, size), encoding="utf-8", estimated_row_count=300)
    rows = [int(r) for r in df["row"]]
    if method == "TOP":
        assert rows == list(range(100))
    elif method == "BOTTOM":
        assert rows == list(range(200, 300))
    assert_as_written(df.reset_index(drop=True), expected_frame(COLUMNS, rows))


@pytest.mark.parametrize("names", [
    ["row", "ids", "unsigned", "small", "whole", "doubles", "means"],  # subnormal doubles: the fast parser, then Python's
    ["row", "ids", "means"],
])
def test_a_json_load_reads_every_number_as_written(tmp_path, names):
    # Past 64 bits pandas' JSON reader refuses the file ("Value is too big!").
    path = tmp_path / "edges.json"
    path.write_text(json_records(COLUMNS, names))
    df = LocalFile.load_non_csv(str(path))
    assert_as_written(df, expected_frame(COLUMNS, [int(r) for r in df["row"]])[names])


def test_a_worksheet_file_reopens_to_the_values_it_saved(tmp_path, edge_csv):
    saved = str(tmp_path / "edges.hlv")
    m = WorksheetManager()
    assert m.load(LocalFileConnConf(file_path=edge_csv)).success
    assert_as_written(m.sheetdoc.df, expected_frame(COLUMNS))
    assert m.save_sheetdoc_to_local_path(saved).success
    for _ in range(2):  # open, save again, open: nothing drifts
        back = WorksheetManager()
        assert back.load(LocalFileConnConf(file_path=saved)).success
        assert_as_written(back.sheetdoc.df, expected_frame(COLUMNS))
        assert_as_written(back.sheetdoc.original_df, expected_frame(COLUMNS))
        assert back.save_sheetdoc_to_local_path(saved).success


def test_a_worksheet_of_nullable_and_big_whole_numbers_saves_and_reopens(tmp_path):
    frame = expected_frame(COLUMNS)
    m = WorksheetManager()
    assert m.load(InMemoryConnConf(df=frame)).success
    path = str(tmp_path / "frame.hlv")
    assert m.save_sheetdoc_to_local_path(path).success
    back = WorksheetManager()
    assert back.load(LocalFileConnConf(file_path=path)).success
    assert_as_written(back.sheetdoc.df, frame)


def test_the_random_fallback_reads_its_drawn_rows_again_alike(edge_csv, monkeypatch):
    # With the sampled reader failing, the whole-file reader draws rows by a
    # row filter; the columns that lost digits are read again through it.
    import pandas as pd

    def refuse(*args, **kwargs):
        raise ValueError("sampled read refused")

    monkeypatch.setattr(pd, "read_table", refuse)
    df = LocalFile()._load_random(edge_csv, "utf-8", 100, 300)
    assert len(df) == 100
    assert_as_written(df, expected_frame(COLUMNS, [int(r) for r in df["row"]]))


def test_a_preview_reads_its_rows_as_written(edge_csv):
    preview = LocalFile().get_file_read_stats(edge_csv).preview_df
    assert_as_written(preview, expected_frame(COLUMNS, range(len(preview))))


ORDINARY = (
    "id,qty,price,name,flag,when\n"
    "1,3,1.5,ann,True,2021-03-04\n"
    "2,,2.25,bob,False,2021-03-05\n"
    "3,7,,\"cy, jr\",,2021-03-06\n"
    "4,-2,1e3,dee,True,\n"
)


@pytest.mark.parametrize("text", [ORDINARY, ORDINARY + "1234567890123456789,5,0.30000000000000004,eve,False,2021-03-07\n"])
def test_ordinary_data_reads_as_pandas_reads_it(tmp_path, text):
    # Short numbers take pandas' own reading; so do long ones that lose nothing.
    import io

    import pandas as pd

    path = tmp_path / "plain.csv"
    path.write_text(text)
    df = LocalFile().load_csv(str(path), settings("ALL", 1000), encoding="utf-8")
    pd.testing.assert_frame_equal(df, pd.read_csv(io.StringIO(text), float_precision="round_trip"), check_exact=True)
