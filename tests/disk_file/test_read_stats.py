"""Read statistics of CSV files, folders, worksheet files, workbooks and other files."""
import io
import logging

import pandas as pd
import pytest

from halvoracore import disk_file
from halvoracore.disk_file import LocalFile, LocalFileReadStats, SheetdocFile
from halvoracore.wire_messages import FileStatus

BLOCK = 102400


def test_record_arguments_and_text_form():
    record = LocalFileReadStats(12, None, 0.5, "utf-8", 0.73)
    assert record.preview_text is None and record.preview_df is None
    assert str(record) == ("file_size: 12 estimated_rows: None estimated_sec_to_process_1_mb: 0.5 "
                           "encoding: utf-8 encoding_confidence: 0.73 ")
    for args in ((1, 2, 3, "x"), (1, 2, 3, "x", 0.0, None, None, "extra")):
        with pytest.raises(TypeError):
            LocalFileReadStats(*args)


def _edge_density_file():
    """1 MiB whose first block holds 1,000 line feeds and whose last block holds 1,100."""
    data = bytearray(b"1" * 1048576)
    for k in range(1000):
        data[k * 102 + 101] = 10
    bottom = 1048576 - BLOCK
    for k in range(1100):
        data[bottom + k * 93 + 92] = 10
    return bytes(data)


@pytest.mark.parametrize("content, rows, preview_rows", [
    (b"a,b\n1,2\n3,4\n", 2, 2),
    (b"a,b,c", 10, 0),
    (b"a,b,c\n", 1, 0),
    (_edge_density_file(), 10751, 1000),
])
def test_csv_row_estimate(tmp_path, content, rows, preview_rows):
    path = tmp_path / "f.csv"
    path.write_bytes(content)
    stats = LocalFile().get_file_read_stats(str(path))
    assert (stats.file_size, stats.estimated_rows) == (len(content), rows)
    assert len(stats.preview_df) == preview_rows
    assert stats.preview_text is None and stats.estimated_sec_to_process_1_mb >= 0


@pytest.mark.parametrize("start, first_row", [
    ("", "{row}"),
    ("\ufeff", "{row}"),
    ("", "0,{row}"),  # one field more than the header, which pandas would take for an index column
    ("", None),  # the header alone
])
def test_header_longer_than_the_first_block_previews_as_the_header_alone(tmp_path, start, first_row):
    names = [f"{'c' * 50}_{i:05d}" for i in range(2000)] + ["dup", "dup", "dup.1", "", '"x,\ny"']
    row = ",".join(str(i) for i in range(len(names)))
    rows = [] if first_row is None else [first_row.format(row=row), row]
    path = tmp_path / "wide.csv"
    path.write_text(start + "\n".join([",".join(names)] + rows) + "\n", encoding="utf-8")
    assert len(names[0]) * len(names) > BLOCK
    preview = LocalFile().get_file_read_stats(str(path)).preview_df
    pd.testing.assert_frame_equal(preview, pd.read_csv(path, nrows=0))
    assert list(preview.columns[-5:]) == ["dup", "dup.2", "dup.1", "Unnamed: 2003", "x,\ny"]


def test_part_file_is_measured_as_csv(tmp_path):
    path = tmp_path / "f.part"
    path.write_bytes(b"a,b\n1,2\n")
    stats = LocalFile().get_file_read_stats(str(path))
    assert (stats.encoding, stats.encoding_confidence, stats.estimated_rows) == ("ascii", 1.0, 1)
    assert list(stats.preview_df.columns) == ["a", "b"]


def _no_parser(*args, **kwargs):
    raise ValueError("cannot parse")


@pytest.mark.parametrize("content, parser, expected", [
    (b"", pd.read_csv, "Could not read file with detected encoding 'utf-8' (detection confidence is 0.0%)."),
    (b"a,b\n1,2\n", _no_parser,
     "Could not read file with detected encoding 'ascii' (detection confidence is 100.0%)."),
])
def test_unreadable_csv_raises_io_error(tmp_path, halvora_caplog, monkeypatch, content, parser, expected):
    path = tmp_path / "bad.csv"
    path.write_bytes(content)
    monkeypatch.setattr(pd, "read_csv", parser)
    with pytest.raises(IOError) as raised:
        LocalFile().get_file_read_stats(str(path))
    message = str(raised.value)
    assert message.startswith(expected)
    assert message.endswith("ideally with 'utf-8' encoding.\n\nFile path: " + str(path))
    assert raised.value.__cause__ is not None
    assert "Could not get file stats " + str(path) in halvora_caplog.text


def test_missing_path_raises_file_not_found(tmp_path):
    missing = str(tmp_path / "nope.csv")
    with pytest.raises(FileNotFoundError, match="^File not found " + missing):
        LocalFile().get_file_read_stats(missing)


@pytest.mark.parametrize("first_size, first_rows, total, expected", [
    (2048000, 20000, 10240000, 100392),
    (5, 10, 5, None),
    (100, 0, 300, None),
    (100, None, 300, None),
])
def test_folder_statistics_arithmetic(monkeypatch, first_size, first_rows, total, expected):
    listing = [FileStatus("d/first.csv", first_size, 1.0), FileStatus("d/second.csv", total - first_size, 1.0)]
    monkeypatch.setattr(LocalFile, "get_file_status", staticmethod(lambda *a, **k: listing))
    local = LocalFile()
    monkeypatch.setattr(local, "_get_file_read_stats",
                        lambda path: LocalFileReadStats(first_size, first_rows, 0.1, "utf-8", 0.5))
    stats = local.get_file_read_stats("d")
    if expected is None:
        assert stats is None
    else:
        assert (stats.file_size, stats.estimated_rows, stats.encoding) == (total, expected, "utf-8")


def test_empty_folder_has_no_statistics(tmp_path):
    assert LocalFile().get_file_read_stats(str(tmp_path)) is None


def test_folder_encoding_comes_from_the_largest_csv_file(tmp_path):
    (tmp_path / "a.csv").write_bytes(b"x\n" + "é".encode("utf-8") * 4 + b"\n")
    (tmp_path / "b.csv").write_bytes(b"x\n" + b"1\n" * 9)
    (tmp_path / "big.bin").write_bytes(bytes(range(256)) * 2000)
    assert LocalFile()._detect_encoding_from_path(str(tmp_path)) == "ascii"
    (tmp_path / "c.csv").write_bytes(b"x\n" + b"2\n" * 9)
    assert LocalFile()._detect_encoding_from_path(str(tmp_path)) == "ascii"


def test_encoding_of_an_empty_or_missing_folder(tmp_path):
    with pytest.raises(ValueError):
        LocalFile()._detect_encoding_from_path(str(tmp_path))
    with pytest.raises(FileNotFoundError, match="^File not found "):
        LocalFile()._detect_encoding_from_path(str(tmp_path / "gone"))


def _sheetdoc(path, present):
    SheetdocFile.save_sheetdoc_file(str(path), '{"k": 1}', None, None if present is None else io.StringIO(present))
    return str(path)


@pytest.mark.parametrize("present, size, rows", [
    ("a\n" + "1\n" * 50 + "x" * (5000 - 102), 5000, 50),
    ("h\n", 2, 1),
    ("header", 6, 10),
])
def test_worksheet_file_statistics(tmp_path, present, size, rows):
    stats = LocalFile().get_file_read_stats(_sheetdoc(tmp_path / "w.hlv", present))
    assert (stats.file_size, stats.estimated_rows, stats.encoding, stats.preview_text) == (size, rows, "utf-8", "")


def test_worksheet_file_preview_is_500_rows_and_skips_long_lines(tmp_path):
    present = "a,b\n1,2\n1,2,3\n" + "4,5\n" * 2000
    stats = LocalFile().get_file_read_stats(_sheetdoc(tmp_path / "w.hlv", present))
    assert len(stats.preview_df) == 500 and list(stats.preview_df.columns) == ["a", "b"]


def test_worksheet_file_without_present_data(tmp_path):
    stats = LocalFile().get_file_read_stats(_sheetdoc(tmp_path / "w.hlv", None))
    assert (stats.file_size, stats.estimated_rows, stats.estimated_sec_to_process_1_mb,
            stats.preview_text, stats.preview_df) == (0, 0, 0, "", None)


def test_workbook_statistics(tmp_path, halvora_caplog):
    good = tmp_path / "good.xlsx"
    pd.DataFrame({"n": range(12)}).to_excel(good, index=False)
    stats = LocalFile().get_file_read_stats(str(good))
    assert (stats.estimated_rows, stats.file_size) == (12, good.stat().st_size)
    broken = tmp_path / "broken.xlsx"
    broken.write_text("not a workbook")
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    stats = LocalFile().get_file_read_stats(str(broken))
    assert (stats.estimated_rows, stats.preview_df, stats.file_size) == (None, None, 14)
    assert "Could not read df from Excel file " + str(broken) in halvora_caplog.text


@pytest.mark.parametrize("name, content, encoding, preview", [
    ("data.bin", b"ab\x00cd", "?", None),
    ("empty.txt", b"", "utf-8", ""),
    ("notes.txt", b"plain words\n", "ascii", "plain words\n"),
    ("doc.json", ('{"b": 1, "a": "%s", "b": 2}' % ("é" * 40)).encode(), "utf-8",
     '{\n    "b": 2,\n    "a": "%s"\n}' % ("\\u00e9" * 40)),
    ("doc.JSON", b'{"b": 1}', "ascii", '{"b": 1}'),
    ("cut.txt", b"aa" + ("aé" * 40000).encode(), "utf-8", None),
])
def test_any_other_file(tmp_path, name, content, encoding, preview):
    path = tmp_path / name
    path.write_bytes(content)
    stats = LocalFile().get_file_read_stats(str(path))
    assert (stats.file_size, stats.estimated_rows, stats.preview_df) == (len(content), None, None)
    assert stats.encoding == encoding and stats.preview_text == preview


def test_broken_json_keeps_the_raw_text(tmp_path):
    assert LocalFile()._make_text_pretty(file_path="x.json", preview_text='{"a": ') == '{"a": '


@pytest.mark.parametrize("data, binary", [
    (b"", False),
    (bytes([9, 10, 13, 12, 27]) + bytes(range(128, 256)), False),
    (b"text\x0b", True),
    (b"text\x7f", True),
    (b"\x00", True),
    (bytearray(b"ok"), False),
    ("not bytes", True),
])
def test_is_binary_string(data, binary):
    assert LocalFile().is_binary_string(data) is binary


def test_zero_byte_after_the_first_block_is_not_seen(tmp_path):
    path = tmp_path / "late.txt"
    path.write_bytes(b"a" * BLOCK + b"\x00")
    assert LocalFile().get_file_read_stats(str(path)).encoding == "ascii"


@pytest.mark.parametrize("path, expected", [
    (None, False), ("", False), ("a.csv", True), ("a.hlv", True), ("a.parquet", True), ("a.part", True),
    ("a.xlsx", True), ("a.CSV", False), ("a.json", False), ("a.txt", False),
])
def test_can_app_open(path, expected):
    assert LocalFile.can_app_open(path) is expected


def test_is_zip_file(tmp_path, capsys):
    hlv = _sheetdoc(tmp_path / "w.hlv", None)
    csv = tmp_path / "a.csv"
    csv.write_text("a\n1\n")
    assert [LocalFile.is_zip_file(p) for p in (hlv, str(csv), str(tmp_path / "missing"))] == [True, False, False]
    assert capsys.readouterr().err == ""
    assert LocalFile.is_zip_file(None) is False
    assert capsys.readouterr().err == "Could not detect if None is a zip file\n"


def test_services_log_through_the_core_logger():
    assert LocalFile.logger.name == "halvora.core"
    assert disk_file.LocalFile().logger is LocalFile().logger
