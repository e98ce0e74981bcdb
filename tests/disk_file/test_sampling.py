"""The bottom and random readers, and loading CSV files and folders under sampling settings."""
import logging

import pandas as pd
import pytest

from halvoracore.disk_file import LocalFile
from halvoracore.sampling import SamplingSettings

ROWS = 3000


def _write(path, rows=ROWS, final_line_feed=True, newline="\n"):
    lines = ["id,value,label"] + [f"{i},{i * 3},row{i % 7}" for i in range(rows)]
    text = newline.join(lines) + (newline if final_line_feed else "")
    path.write_bytes(text.encode())
    return str(path)


def _assert_real_rows(df):
    assert list(df.columns) == ["id", "value", "label"]
    assert (df["value"] == df["id"] * 3).all()
    assert (df["label"] == "row" + (df["id"] % 7).astype(str)).all()
    assert df["id"].is_unique
    assert list(df.index) == list(range(len(df)))


@pytest.mark.parametrize("final_line_feed", [True, False])
@pytest.mark.parametrize("newline", ["\n", "\r\n"])
@pytest.mark.parametrize("samples, estimate", [(10, ROWS), (500, ROWS), (500, ROWS // 3), (ROWS, ROWS), (5000, 100)])
def test_bottom_returns_the_last_rows_in_order(tmp_path, samples, estimate, final_line_feed, newline):
    path = _write(tmp_path / "f.csv", final_line_feed=final_line_feed, newline=newline)
    df = LocalFile()._load_bottom(path, "utf-8", samples, estimate)
    _assert_real_rows(df)
    wanted = min(samples, ROWS)
    assert list(df["id"]) == list(range(ROWS - wanted, ROWS))


@pytest.mark.parametrize("final_line_feed", [True, False])
@pytest.mark.parametrize("samples, estimate", [(5, ROWS), (100, ROWS), (100, ROWS * 4), (100, ROWS // 4), (2000, ROWS)])
def test_random_returns_at_most_n_unique_real_rows(tmp_path, samples, estimate, final_line_feed):
    path = _write(tmp_path / "f.csv", final_line_feed=final_line_feed)
    df = LocalFile()._load_random(path, "utf-8", samples, estimate)
    _assert_real_rows(df)
    assert len(df) == samples
    assert df["id"].between(0, ROWS - 1).all()


def test_small_file_read_whole_in_order(tmp_path):
    path = _write(tmp_path / "f.csv", rows=40, final_line_feed=False)
    local = LocalFile()
    assert list(local._load_bottom(path, "utf-8", 100, 40)["id"]) == list(range(40))
    assert list(local._load_random(path, "utf-8", 100, 40)["id"]) == list(range(40))


def test_bottom_row_estimate_from_the_statistics_and_far_too_high(tmp_path):
    path = _write(tmp_path / "f.csv")
    local = LocalFile()
    assert list(local._load_bottom(path, "utf-8", 50)["id"]) == list(range(ROWS - 50, ROWS))
    # An estimate sizes the first read only: the block is read further back for the rest.
    for estimate in (ROWS * 100, 3):
        assert list(local._load_bottom(path, "utf-8", 50, estimate)["id"]) == list(range(ROWS - 50, ROWS))


def test_header_only_and_empty_files(tmp_path, halvora_caplog):
    header = tmp_path / "h.csv"
    header.write_text("a,b\n")
    local = LocalFile()
    for reader in (local._load_bottom, local._load_random):
        df = reader(str(header), "utf-8", 10, 5)
        assert list(df.columns) == ["a", "b"] and df.empty
    empty = tmp_path / "e.csv"
    empty.write_text("")
    for reader in (local._load_bottom, local._load_random):
        with pytest.raises(pd.errors.EmptyDataError):
            reader(str(empty), "utf-8", 10, 5)
    assert "Could not load " + str(empty) + " random" in halvora_caplog.text


def test_zero_estimate_and_zero_samples(tmp_path, halvora_caplog):
    path = _write(tmp_path / "f.csv", rows=30)
    local = LocalFile()
    local.get_file_read_stats = lambda name: None
    with pytest.raises(ZeroDivisionError):
        local._load_bottom(path, "utf-8", 10, 0)
    df = local._load_random(path, "utf-8", 10, 0)
    assert len(df) == 10 and df["id"].is_unique
    assert local._load_bottom(path, "utf-8", 0, 30).empty
    with pytest.raises(ZeroDivisionError):
        local._load_random(path, "utf-8", 0, 30)


def test_random_fallback_when_statistics_fail(tmp_path, halvora_caplog):
    path = _write(tmp_path / "f.csv", rows=30)
    local = LocalFile()

    def failing(name):
        raise OSError("no statistics")

    local.get_file_read_stats = failing
    with pytest.raises(OSError):
        local._load_bottom(path, "utf-8", 10, None)
    df = local._load_random(path, "utf-8", 10000, None)
    assert list(df["id"]) == list(range(30))
    assert "estimated_row_count is None" in halvora_caplog.text


@pytest.mark.parametrize("estimate", [100, 10000])
def test_fallback_draws_at_random_from_the_whole_file(tmp_path, monkeypatch, estimate):
    path = _write(tmp_path / "f.csv", rows=100)
    monkeypatch.setattr(pd, "read_table", lambda *a, **k: (_ for _ in ()).throw(ValueError("broken")))
    draws = [LocalFile()._load_random(path, "utf-8", 10, estimate) for _ in range(5)]
    for df in draws:
        _assert_real_rows(df)
        assert len(df) == 10
    assert len({tuple(sorted(df["id"])) for df in draws}) > 1


def test_undecodable_bytes_read_as_replacement_characters(tmp_path):
    path = tmp_path / "f.csv"
    path.write_bytes(b"id,text\n1,ok\n2,bad\xff\n")
    df = LocalFile()._load_bottom(str(path), "utf-8", 5, 2)
    assert list(df["text"]) == ["ok", "bad\ufffd"]


def test_utf16_file_is_sampled_whole(tmp_path):
    path = tmp_path / "f.csv"
    path.write_bytes("id,name\n1,ä\n2,ö\n3,ü\n".encode("utf-16"))
    local = LocalFile()
    assert list(local._load_bottom(str(path), "UTF-16", 2, 3)["name"]) == ["ö", "ü"]
    assert len(local._load_random(str(path), "UTF-16", 2, 3)) == 2


def test_utf8_file_with_a_byte_order_mark_is_read_by_blocks(tmp_path):
    path = tmp_path / "f.csv"
    path.write_bytes(("a,b\n" + "".join(f"{i},{i}\n" for i in range(100, 1000))).encode("utf-8-sig"))
    local = LocalFile()
    assert list(local._load_bottom(str(path), "UTF-8-SIG", 10, 9000)["a"]) == list(range(990, 1000))
    assert list(local._load_bottom(str(path), "UTF-8-SIG", 3, 900)["a"]) == [997, 998, 999]


def _settings(method, worker=None, app=None):
    settings = SamplingSettings(method)
    settings.sample_size_worker, settings.sample_size_app = worker, app
    return settings


@pytest.mark.parametrize("worker, app, rows", [(None, 5, 5), (None, None, 40), (3, 5, 3), (0, 5, 0)])
def test_sample_size_choice(tmp_path, worker, app, rows):
    path = _write(tmp_path / "f.csv", rows=40)
    assert len(LocalFile().load_csv(path, _settings("BOTTOM", worker, app), estimated_row_count=20)) == rows


@pytest.fixture
def folder(tmp_path):
    (tmp_path / "a.csv").write_text("n\n1\n2\n3\n")
    (tmp_path / "b.txt").write_text("n\n99\n")
    (tmp_path / "c.csv").write_text("n\n4\n5\n6\n7\n8\n")
    return str(tmp_path)


@pytest.mark.parametrize("method, values, index", [
    ("TOP", [1, 2, 3, 4], [0, 1, 2, 3]),
    ("BOTTOM", [5, 6, 7, 8], [3, 4, 5, 6]),
    ("ALL", [1, 2, 3, 4, 5, 6, 7, 8], list(range(8))),
])
def test_folder_under_each_method(folder, method, values, index):
    df = LocalFile().load_csv(folder, _settings(method, app=4), estimated_row_count=3)
    assert list(df["n"]) == values and list(df.index) == index


@pytest.mark.parametrize("size, rows", [(20, 8), (8, 8), (5, 5)])
def test_folder_random(folder, size, rows):
    df = LocalFile().load_csv(folder, _settings("RANDOM", app=size), estimated_row_count=3)
    assert len(df) == rows and df["n"].is_unique and set(df["n"]) <= set(range(1, 9))
    if size > 8:
        assert list(df["n"]) == list(range(1, 9))


def test_folder_skips_hidden_folders_and_reads_sub_folders(tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "x.csv").write_text("n\n1\n")
    (tmp_path / ".hidden").mkdir()
    (tmp_path / ".hidden" / "y.csv").write_text("n\n2\n")
    (tmp_path / "z.CSV").write_text("n\n3\n")
    assert list(LocalFile().load_csv(str(tmp_path), _settings("ALL"))["n"]) == [1]


def test_folder_failures_and_unknown_methods(tmp_path, folder, halvora_caplog):
    local = LocalFile()
    with pytest.raises(ValueError):
        local.load_csv(str(tmp_path / "empty_or_missing"), _settings("ALL"), encoding="utf-8")
    assert local.load_csv(folder, _settings("SOME"), encoding="utf-8").shape == (0, 0)
    assert "Returning empty dataframe" in halvora_caplog.text
    with pytest.raises(AssertionError, match="^Auto sampling must be set in advance$"):
        local.load_csv(folder, _settings(None), encoding="utf-8")
    single = folder + "/a.csv"
    with pytest.raises(AssertionError, match="^Auto sampling settings must be decided in advance$"):
        local.load_csv(single, _settings(None))
    with pytest.raises(AttributeError, match="^Unknown sampling method top$"):
        local.load_csv(single, _settings("top"))


def test_ascii_blocks_load_as_utf8(tmp_path):
    path = tmp_path / "wide.csv"
    filler = "".join(f"{i},plain\n" for i in range(40000))
    path.write_bytes(("id,text\n" + filler + "40000,café\n" + filler).encode())
    local = LocalFile()
    assert local.get_file_read_stats(str(path)).encoding == "ascii"
    df = local.load_csv(str(path), _settings("ALL"))
    assert df.loc[40000, "text"] == "café"


def test_one_encoding_for_a_folder_with_a_large_binary_neighbour(tmp_path):
    (tmp_path / "data.csv").write_text("n\n1\n2\n")
    (tmp_path / "blob.bin").write_bytes(bytes(range(256)) * 4000)
    assert list(LocalFile().load_csv(str(tmp_path), _settings("ALL"))["n"]) == [1, 2]


def test_bad_lines_are_dropped(tmp_path):
    path = tmp_path / "f.csv"
    path.write_text("a,b\n1,2\n3,4,5\n6,7\n")
    assert list(LocalFile().load_csv(str(path), _settings("ALL"))["a"]) == [1, 6]


def test_load_non_csv(tmp_path):
    frame = pd.DataFrame({"n": [1, 2]})
    frame.to_json(tmp_path / "f.json")
    frame.to_pickle(tmp_path / "f.pickle")
    frame.to_excel(tmp_path / "f.xlsx", index=False)
    for name in ("f.json", "f.pickle", "f.xlsx"):
        assert list(LocalFile.load_non_csv(str(tmp_path / name))["n"]) == [1, 2]
    with pytest.raises(NotImplementedError, match="^File type not supported yet. x.XLSX$"):
        LocalFile.load_non_csv("x.XLSX")
