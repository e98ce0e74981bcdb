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


def reopened(m, path):
    """The worksheet of `m` saved to `path` and opened again by a new manager."""
    assert m.save_sheetdoc_to_local_path(path).success
    back = WorksheetManager()
    assert back.load(LocalFileConnConf(file_path=path)).success
    return back


def test_a_worksheet_of_nullable_and_big_whole_numbers_saves_and_reopens(tmp_path):
    frame = expected_frame(COLUMNS)
    m = WorksheetManager()
    assert m.load(InMemoryConnConf(df=frame)).success
    assert_as_written(reopened(m, str(tmp_path / "frame.hlv")).sheetdoc.df, frame)


def _fallback(path, monkeypatch):
    import pandas as pd

    def refuse(*args, **kwargs):
        raise ValueError("sampled read refused")

    monkeypatch.setattr(pd, "read_table", refuse)
    return LocalFile()._load_random(path, "utf-8", 100, 300)


def test_the_random_fallback_reads_its_drawn_rows_again_alike(edge_csv, monkeypatch):
    # With the sampled reader failing, the whole-file reader draws rows by a
    # row filter; the columns that lost digits are read again through it.
    df = _fallback(edge_csv, monkeypatch)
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


LONG = "2.6233333333333335"  # a text pandas' fast parser misreads
DIALECTS = {
    "quoted fields": f'a,b,c\n"{LONG}","x, ""y""\nz",1\n0.1,plain,2\n',
    "CR LF rows": f"a,b\r\n{LONG},1\r\n0.30000000000000004,2\r\n",
    "CR rows": f"a,b\r{LONG},1\r0.30000000000000004,2\r",
    "byte-order mark": f"\ufeffa,b\n{LONG},1\n",
    "blank lines": f"a,b\n\n{LONG},1\n\n\n0.1,2\n",
    "short and long rows": f"a,b,c\n{LONG},1\n0.1,2,3,4\n5e-324,3,4\n",
    "missing and odd texts": f"a,b\n{LONG},NA\nnan,+1.5\n null , 2.5 \ninf,-inf\n1e-400,1e400\n,\n",
    "no line end at the end": f"a,b\n{LONG},0.1",
    "short texts with an exponent alone": "a,b\n981930e112,1\n800799e128,2\n",
}


@pytest.mark.parametrize("text", DIALECTS.values(), ids=DIALECTS.keys())
def test_doubles_read_nearest_in_every_layout_pandas_reads(tmp_path, text):
    import pandas as pd

    path = tmp_path / "layout.csv"
    path.write_bytes(text.encode())
    df = LocalFile().load_csv(str(path), settings("ALL", 1000), encoding="utf-8")
    exact = pd.read_csv(str(path), float_precision="round_trip", on_bad_lines="skip", encoding="utf-8")
    pd.testing.assert_frame_equal(df, exact, check_exact=True)


@pytest.mark.parametrize("quoted", [False, True])
def test_a_large_file_reads_its_doubles_nearest(tmp_path, quoted):
    # Past a few megabytes the doubles are read in parts, cut at line feeds;
    # a quoted text, which may span lines, reads the file in one pass.
    import numpy as np
    import pandas as pd

    values = np.random.default_rng(5).random(700_000) / 7
    values[::97] = np.nan
    lines = [f"{i},{'' if v != v else repr(v)},x" for i, v in enumerate(values.tolist())]
    if quoted:
        lines[len(lines) // 2] = '1,0.5,"two\nlines"'
        values[len(lines) // 2] = 0.5
    path = tmp_path / "large.csv"
    path.write_text("n,v,note\n" + "\n".join(lines) + "\n")
    df = LocalFile().load_csv(str(path), settings("ALL", 10), encoding="utf-8")
    got = df["v"].to_numpy()
    assert np.array_equal(np.isnan(got), np.isnan(values))
    assert np.array_equal(got[~np.isnan(values)].view(np.uint64), values[~np.isnan(values)].view(np.uint64))


# Files whose rows pandas does not read one to one: long rows it skips, rows
# ending in a separator (the first field then labels the row and every column
# moves one field on), and gaps spelled as the texts pandas takes as missing.
def _with_long_rows(text, every=40):
    lines = text.splitlines()
    for at in range(len(lines) - 1, 0, -every):
        lines.insert(at, lines[at] + ",one field too many")
    return "\n".join(lines) + "\n"


AWKWARD = {
    "skipped rows": _with_long_rows(csv_text(COLUMNS)),
    "row labels": csv_text(COLUMNS, row_end=","),
    "NA texts": csv_text(COLUMNS, gaps=("NA", "null", "NaN", "N/A", "None")),
}


def _rows_and_want(kind, df):
    """The file rows `df` holds, and their reading as written, numbered from 0."""
    if kind != "row labels":
        rows = [int(r) for r in df["row"]]
        return rows, expected_frame(COLUMNS, rows)
    import numpy as np
    import pandas as pd

    rows = [int(r) for r in df.index]
    read = expected_frame(COLUMNS, rows)
    names = list(read.columns)
    want = pd.DataFrame({name: read[field] for name, field in zip(names, names[1:])})
    want[names[-1]] = np.full(len(rows), np.nan)
    return rows, want


@pytest.fixture(params=AWKWARD, ids=AWKWARD.keys())
def awkward_csv(request, tmp_path):
    path = tmp_path / "awkward.csv"
    path.write_text(AWKWARD[request.param])
    return request.param, str(path)


ROADS = {
    "ALL": lambda path, _: LocalFile().load_csv(path, settings("ALL", 1000), encoding="utf-8"),
    "TOP": lambda path, _: LocalFile().load_csv(path, settings("TOP", 100), encoding="utf-8"),
    "BOTTOM": lambda path, _: LocalFile().load_csv(path, settings("BOTTOM", 100), encoding="utf-8", estimated_row_count=300),
    "RANDOM": lambda path, _: LocalFile().load_csv(path, settings("RANDOM", 100), encoding="utf-8", estimated_row_count=300),
    "RANDOM fallback": _fallback,
    "preview": lambda path, _: LocalFile().get_file_read_stats(path).preview_df,
}


@pytest.mark.parametrize("road", ROADS)
def test_rows_pandas_reads_awkwardly_keep_every_number_as_written(awkward_csv, road, monkeypatch):
    kind, path = awkward_csv
    if road == "BOTTOM" and kind == "skipped rows":
        import pandas as pd

        with pytest.raises(pd.errors.ParserError):  # the bottom reader refuses a row of too many fields
            ROADS[road](path, monkeypatch)
        return
    df = ROADS[road](path, monkeypatch)
    rows, want = _rows_and_want(kind, df)
    assert len(rows) == {"ALL": 300, "preview": 300}.get(road, 100)
    if road == "TOP":
        assert rows == list(range(100))
    assert_as_written(df.reset_index(drop=True), want)


def test_a_worksheet_of_an_awkward_file_reopens_as_written(awkward_csv, tmp_path):
    kind, path = awkward_csv
    m = WorksheetManager()
    assert m.load(LocalFileConnConf(file_path=path)).success
    rows, want = _rows_and_want(kind, m.sheetdoc.df)
    assert rows == list(range(300))
    assert_as_written(m.sheetdoc.df.reset_index(drop=True), want)
    assert_as_written(reopened(m, str(tmp_path / "awkward.hlv")).sheetdoc.df, want)


# A folder's files are read one by one and joined: each part of a column may
# read as another dtype (int64 without a gap, Int64 beside one, float64 for
# small whole numbers beside one or for decimals, UInt64, Python ints), and
# the join must read as one file of all their rows would.
EXTRA = {"row": [300, 301], "ids": [5, None], "unsigned": [None, None], "beyond": [None, None], "small": [3, None],
         "whole": [1, 2], "doubles": [0.5, None], "means": [0.25, 0.125]}


@pytest.fixture
def edge_folder(tmp_path):
    both = {n: COLUMNS[n] + EXTRA[n] for n in COLUMNS}
    for name, rows in [("a.csv", range(150)), ("b.csv", [300, 301]), ("c.csv", range(150, 300))]:
        (tmp_path / name).write_text(csv_text({n: [both[n][r] for r in rows] for n in both}))
    return str(tmp_path), both


@pytest.mark.parametrize("method, size", [("ALL", 1000), ("TOP", 100), ("BOTTOM", 100), ("RANDOM", 100), ("RANDOM", 1000)])
def test_a_folder_joins_its_files_as_one_file_of_them_reads(edge_folder, method, size):
    folder, both = edge_folder
    df = LocalFile().load_csv(folder, settings(method, size), encoding="utf-8", estimated_row_count=300)
    rows = [int(r) for r in df["row"]]
    if method == "ALL":
        assert rows == [*range(150), 300, 301, *range(150, 300)]
    assert_as_written(df.reset_index(drop=True), expected_frame(both, rows))


@pytest.mark.parametrize("first, second", [
    ("a,b\n-9007199254740995,1\n,2\n", "a,b\n7,1\n,2\n"),                  # Int64 beside float64 of whole numbers
    ("a,b\n-9007199254740995,1\n,2\n", "a,b\n2.5,1\n-0.0,2\n"),            # beside decimals: doubles, as one file
    ("a\n9007199254740993\n", "a\n5.0\n"),
    ("a,b\n9007199254740993,1\n", "a,b\n,2\n"),                            # int64 beside a part of gaps alone
    ("a\n18446744073709551615\n", "a\n-1\n"),                              # UInt64 beside negatives: Python ints
    ("a,b\n184467440737095516150,1\n", "a,b\n5,1\n,2\n"),                  # past 64 bits beside Int64
    ("a,b\n18446744073709551615,1\n,2\n", "a,b\n9007199254740993,3\n"),
    ("a,b\n1,x\n", "a,b\n2.5,y\n"),                                        # what pandas' join already reads as one file
])
def test_a_folder_reads_as_its_files_put_into_one(tmp_path, first, second):
    import pandas as pd

    folder = tmp_path / "parts"
    folder.mkdir()
    (folder / "a.csv").write_text(first)
    (folder / "b.csv").write_text(second)
    (tmp_path / "one.csv").write_text(first + second.split("\n", 1)[1])
    one = LocalFile().load_csv(str(tmp_path / "one.csv"), settings("ALL", 1000), encoding="utf-8")
    for method in ["ALL", "TOP", "BOTTOM", "RANDOM"]:
        df = LocalFile().load_csv(str(folder), settings(method, 1000), encoding="utf-8", estimated_row_count=3)
        pd.testing.assert_frame_equal(df, one, check_exact=True)


def test_a_folder_part_without_a_column_gives_gaps_beside_exact_whole_numbers(tmp_path):
    (tmp_path / "a.csv").write_text("a,b\n9007199254740993,1\n")
    (tmp_path / "b.csv").write_text("b\n2\n")
    df = LocalFile().load_csv(str(tmp_path), settings("ALL", 1000), encoding="utf-8")
    assert str(df["a"].dtype) == "Int64" and df["a"].tolist()[0] == 9007199254740993 and df["a"].isna().tolist() == [False, True]


# pandas' C reader misreads a file whose lines start with a blank behind a
# lone CR: it refuses the whole file, and under a row limit, a chunk or a row
# filter it takes the header for a row and repeats rows without an error.
# Every road reads such a file with pandas' python engine, whose own doubles
# are not always the nearest.  With a line of blanks alone the rows are no
# longer those of the project's own reading of the file's doubles, and that
# engine counts the line among a chunk's rows.
def python_reader_text(shape):
    lines = csv_text(COLUMNS).split("\n")[:-1]
    if shape == "blank line":
        lines.insert(5, " ")
    if shape == "some line feeds":  # the preview reads as many rows as the first block has line feeds
        return lines[0] + "\n" + "".join(line + ("\n" if i % 10 == 9 else "\r ") for i, line in enumerate(lines[1:]))
    return "\r ".join(lines) + "\r"


@pytest.fixture(params=["lone CR rows", "blank line", "some line feeds"])
def python_reader_csv(tmp_path, request):
    import pandas as pd

    path = tmp_path / "cr.csv"
    path.write_bytes(python_reader_text(request.param).encode())
    with pytest.raises(pd.errors.ParserError):
        pd.read_csv(path, engine="c")
    return str(path)


@pytest.mark.parametrize("method, size, estimate", [
    ("ALL", 1000, 300), ("RANDOM", 100, 300), ("RANDOM", 1000, 300),
    *[(method, size, 300) for method in ["TOP", "BOTTOM", "RANDOM"] for size in [1, 2, 3, 100]],
    ("RANDOM", 1, 3), ("RANDOM", 3, 3), ("BOTTOM", 2, 3),
])
def test_a_file_for_the_python_reader_reads_every_number_as_written(python_reader_csv, method, size, estimate):
    df = LocalFile().load_csv(python_reader_csv, settings(method, size), encoding="utf-8", estimated_row_count=estimate)
    rows = [int(r) for r in df["row"]]
    assert len(rows) == min(size, 300)
    if method == "TOP":
        assert rows == list(range(size))
    elif method == "BOTTOM":
        assert rows == list(range(300 - size, 300))
    assert_as_written(df.reset_index(drop=True), expected_frame(COLUMNS, rows))


def test_the_preview_of_a_file_for_the_python_reader_holds_its_first_rows(python_reader_csv):
    preview = LocalFile().get_file_read_stats(python_reader_csv).preview_df
    assert list(preview.columns) == list(COLUMNS)
    if len(preview):  # one row a line feed of the first block: none where lone CRs end every row
        assert [int(r) for r in preview["row"]] == list(range(len(preview)))
        assert_as_written(preview, expected_frame(COLUMNS, range(len(preview))))


@pytest.mark.parametrize("text", ["a,b\r 1,2\r", "a,b\r 1,2\r 3,4\r", "a,b\r\t1,2\r\t3,4", "a,b\n1,2\r 3,4\n 5,6\r\n"],
                         ids=["one row", "two rows", "tabs", "mixed line ends"])
def test_a_small_file_for_the_python_reader_reads_as_that_engine_reads_it(tmp_path, text):
    # The C reader reads some of these without an error: the header as a row,
    # numbers as texts.
    import pandas as pd

    path = tmp_path / "small.csv"
    path.write_bytes(text.encode())
    whole = pd.read_csv(path, engine="python")
    for method, want in [("ALL", whole), ("TOP", whole.head(1)), ("BOTTOM", whole.tail(1).reset_index(drop=True)),
                         ("RANDOM", whole)]:
        size = 1 if method in ("TOP", "BOTTOM") else 10
        df = LocalFile().load_csv(str(path), settings(method, size), encoding="utf-8", estimated_row_count=3)
        pd.testing.assert_frame_equal(df, want, check_exact=True)


def test_the_random_fallback_of_a_file_for_the_python_reader_reads_as_written(python_reader_csv, monkeypatch):
    df = _fallback(python_reader_csv, monkeypatch)
    assert len(df) == 100
    assert_as_written(df, expected_frame(COLUMNS, [int(r) for r in df["row"]]))


def test_a_worksheet_of_a_file_for_the_python_reader_reopens_as_written(tmp_path, python_reader_csv):
    m = WorksheetManager()
    assert m.load(LocalFileConnConf(file_path=python_reader_csv)).success
    assert_as_written(m.sheetdoc.df, expected_frame(COLUMNS))
    assert_as_written(reopened(m, str(tmp_path / "cr.hlv")).sheetdoc.df, expected_frame(COLUMNS))


def test_a_worksheet_whose_texts_hold_nul_and_every_stand_in_reopens_as_written(tmp_path):
    # With no character free to stand in for NUL, the worksheet's data is
    # read by pandas' python engine.
    frame = expected_frame(COLUMNS)
    every_private = "".join(chr(c) for c in range(0xE000, 0xF900))
    frame["note"] = ["a\0b", every_private] + ["x"] * (len(frame) - 2)
    m = WorksheetManager()
    assert m.load(InMemoryConnConf(df=frame)).success
    assert_as_written(reopened(m, str(tmp_path / "nul.hlv")).sheetdoc.df, frame)
