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
