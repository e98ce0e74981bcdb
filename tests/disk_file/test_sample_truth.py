"""Samples true to the file: every method of `load_csv`, as the worksheet manager calls it, against
pandas reading the whole file, over a table of awkward files."""
import codecs

import numpy as np
import pandas as pd
import pytest

from halvoracore.disk_file import LocalFile
from halvoracore.sampling import SamplingSettings

BLOCK = 102400


def _rows(count, note=lambda i: f"note {i}"):
    return [(i, note(i), i * 3) for i in range(count)]


def _csv(rows, newline="\n", final=True, quote_all=False, blank_every=0):
    """`id,note,n` rows; notes holding a quote, comma or line break are quoted as a CSV writer quotes them."""
    lines = ["id,note,n"]
    for k, (i, note, n) in enumerate(rows):
        if quote_all or any(c in note for c in ',"\r\n'):
            note = '"' + note.replace('"', '""') + '"'
        lines.append(f"{i},{note},{n}")
        if blank_every and k % blank_every == 0:
            lines.append("")
    return newline.join(lines) + (newline if final else "")


def _cuts_a_character(block):
    try:
        block.decode("utf-8")
    except UnicodeDecodeError:
        return True
    return False


def _with_mid_character_cuts(make):
    """Pads the header and the last row so that both 100 KiB blocks of the read statistics cut a character."""
    raw = make("", "")
    # h bytes more in the header move the byte after the first block h bytes back.
    head = next(h for h in range(BLOCK) if 0x80 <= raw[BLOCK - h] < 0xC0)
    tail = next(x for x in range(BLOCK) if 0x80 <= raw[len(raw) - BLOCK + x] < 0xC0)
    raw = make(" " * head, "x" * tail)
    assert _cuts_a_character(raw[:BLOCK]) and _cuts_a_character(raw[-BLOCK:]) and len(raw) > 2 * BLOCK
    return raw


def _edges(head, tail):
    rows = _rows(12000, lambda i: ["é" * (i % 5), "€ " * (i % 4), "😀" * (i % 3 + 1), "𝔘x"][i % 4] + f"n{i}")
    rows[-1] = (rows[-1][0], rows[-1][1] + tail, rows[-1][2])
    return _csv(rows).replace("id,note,n", "id,note,n" + head, 1).encode("utf-8")


def _middle_only():
    rows = _rows(20000)
    rows[10000] = (10000, "Straße 😀 𝔘", 30000)
    return _csv(rows).encode("utf-8")


def _long_rows():
    rows = _rows(300)
    for i in (40, 120, 299):
        rows[i] = (i, ("line of a long note, " * 20 + "\n") * 700, i * 3)
    return _csv(rows).encode("utf-8")


def _sorted_by_key():
    # A year of departures in date order, as many rows a day.
    days = pd.date_range("2023-01-01", periods=365).strftime("%Y-%m-%d")
    lines = ["id,day,n"] + [f"{i},{days[i // 30]},{i % 7}" for i in range(365 * 30)]
    return ("\n".join(lines) + "\n").encode()


# name: (bytes of the file, its true encoding)
FILES = {
    "quoted LF": (_csv(_rows(3000, lambda i: f"x\ny {i}")).encode(), "utf-8"),
    "quoted CR LF": (_csv(_rows(3000, lambda i: f"x\r\ny, {i}"), newline="\r\n").encode(), "utf-8"),
    "quoted CR": (_csv(_rows(3000, lambda i: f'say "x"\r{i}'), newline="\r").encode(), "utf-8"),
    "every field quoted": (_csv(_rows(3000), quote_all=True).encode(), "utf-8"),
    "byte-order mark": (codecs.BOM_UTF8 + _csv(_rows(3000, lambda i: f"Grüße {i}")).encode(), "utf-8-sig"),
    "no final line end": (_csv(_rows(3000, lambda i: f"a\nb {i}"), final=False).encode(), "utf-8"),
    "blank lines": (_csv(_rows(3000), blank_every=3).encode(), "utf-8"),
    "UTF-8 cut at the block edges": (_with_mid_character_cuts(_edges), "utf-8"),
    "UTF-8 only in the middle": (_middle_only(), "utf-8"),
    "4-byte UTF-8": ("id,note,n\n0,ok 😀,0\n1,𝔘 fine,3\n".encode(), "utf-8"),
    "Latin-1": (_csv(_rows(300, lambda i: f"Müller, señor {i}")).encode("latin-1"), "latin-1"),
    "UTF-16 with BOM": (_csv(_rows(500, lambda i: f"naïve\n{i}")).encode("utf-16"), "utf-16"),
    "rows longer than a block": (_long_rows(), "utf-8"),
    "header only": (b"id,note,n\n", "utf-8"),
    "one row": (b"id,note,n\n0,\"a\nb\",0\n", "utf-8"),
    "fewer rows than asked": (_csv(_rows(12, lambda i: f"x\n{i}")).encode(), "utf-8"),
    "sorted by key": (_sorted_by_key(), "utf-8"),
}

# None: the worksheet manager knows nothing; 0: its default; else a factor of the true row count
# (an inflated estimate counts every quoted line break as a row).
ESTIMATES = [None, 0, 1, 10]


@pytest.fixture(scope="module", params=list(FILES), ids=list(FILES))
def sample_file(request, tmp_path_factory):
    raw, encoding = FILES[request.param]
    path = tmp_path_factory.mktemp("truth") / "data.csv"
    path.write_bytes(raw)
    return str(path), encoding, pd.read_csv(path, encoding=encoding)


def _settings(method, size):
    settings = SamplingSettings(method)
    settings.sample_size_app = size
    return settings


def _load(path, method, size, estimate, whole):
    if estimate:
        estimate = estimate * max(1, len(whole))
    return LocalFile().load_csv(path, _settings(method, size), None, estimate)


def _sizes(whole):
    return sorted({1, 7, max(1, len(whole) // 10), len(whole) + 5})


@pytest.mark.parametrize("estimate", ESTIMATES)
def test_top_bottom_and_all_are_the_file(sample_file, estimate):
    path, _, whole = sample_file
    pd.testing.assert_frame_equal(_load(path, "ALL", None, estimate, whole), whole)
    for size in _sizes(whole):
        pd.testing.assert_frame_equal(_load(path, "TOP", size, estimate, whole), whole.head(size))
        bottom = _load(path, "BOTTOM", size, estimate, whole)
        pd.testing.assert_frame_equal(bottom, whole.tail(size).reset_index(drop=True), check_index_type=False)


@pytest.mark.parametrize("estimate", ESTIMATES)
def test_random_rows_are_distinct_real_rows_from_the_whole_file(sample_file, estimate):
    path, _, whole = sample_file
    # A fair draw of a tenth of the rows misses the last tenth now and then
    # (0.9 ** 50 for 50 of 500): a fixed seed makes each case one known draw.
    np.random.seed(11)
    by_id = whole.set_index("id")
    # Spans are spread by bytes: rows after a few very long ones are drawn more often.
    spread = len(whole) >= 20 and whole.astype(str).map(len).to_numpy().max() < 1000
    for size in _sizes(whole):
        df = _load(path, "RANDOM", size, estimate, whole)
        assert len(df) == min(size, len(whole))
        assert list(df.columns) == list(whole.columns) and list(df.index) == list(range(len(df)))
        assert df["id"].is_unique
        pd.testing.assert_frame_equal(df.set_index("id"), by_id.loc[df["id"]], check_dtype=len(df) > 0)
        if spread and size >= len(whole) // 10:
            assert df["id"].max() >= len(whole) * 0.9


def test_read_statistics_name_the_encoding_and_columns(sample_file):
    path, encoding, whole = sample_file
    stats = LocalFile().get_file_read_stats(path)
    with open(path, "rb") as handle:
        raw = handle.read()
    # "ascii" stands for the UTF-8 its blocks are a part of.
    detected = "utf-8" if stats.encoding == "ascii" else stats.encoding
    assert raw.decode(detected) == raw.decode(encoding)
    assert list(stats.preview_df.columns) == list(whole.columns)


def test_utf8_with_4_byte_characters_is_detected_as_utf8(tmp_path):
    local = LocalFile()
    for text in ("id,name\n0,ok 😀\n1,fine\n", "id,name\n0,𝔘 ok\n1,fine\n"):
        assert local._detect_encoding(text.encode()) == ("utf-8", 0.505)
    mostly_ascii = ("id,name\n" + "".join(f"{i},plain\n" for i in range(20000)) + "20000,Straße 😀\n").encode()
    assert local._detect_encoding(mostly_ascii[:BLOCK], mostly_ascii[-BLOCK:]) == ("utf-8", 0.7525)
    path = tmp_path / "emoji.csv"
    path.write_bytes(mostly_ascii)
    assert local.load_csv(str(path), _settings("BOTTOM", 1))["name"].tolist() == ["Straße 😀"]


@pytest.mark.parametrize("data, expected", [
    ("Grüße aus Köln".encode("latin-1"), None),      # not UTF-8: the detector decides
    ("plain".encode("utf-16-le"), None),              # NUL bytes: UTF-16
    (codecs.BOM_UTF8 + "Grüße".encode(), "UTF-8-SIG"),
    ("こんにちは".encode("iso2022_jp"), None),        # 7-bit escapes, no UTF-8 character
    ("é".encode() * 3, ("utf-8", 1 - 0.99 / 8)),
    ("é".encode() * 6, ("utf-8", 0.99)),
])
def test_utf8_answer_only_for_utf8_text(data, expected):
    import chardet

    answer = LocalFile()._detect_encoding(data)
    if expected is None:
        result = chardet.detect(data)
        assert answer == (result["encoding"] or "utf-8", float(result["confidence"] or 0.0))
    elif isinstance(expected, str):
        assert answer[0] == expected
    else:
        assert answer == pytest.approx(expected)


def test_random_draws_anew_and_numpy_seed_repeats_a_draw(tmp_path):
    path = tmp_path / "f.csv"
    path.write_bytes(_csv(_rows(5000, lambda i: f"x\ny {i}")).encode())
    local = LocalFile()

    def draw():
        return sorted(local._load_random(str(path), "utf-8", 50, 5000)["id"])

    assert draw() != draw()
    np.random.seed(7)
    first = draw()
    np.random.seed(7)
    assert draw() == first


def test_one_column_of_long_quoted_text(tmp_path):
    """Lines inside a long quoted cell of a one-column file look like rows: no cut among them is trusted."""
    cells = [f"short {i}" if i % 20 else '"' + "\n".join(f"line {k} of cell {i}" for k in range(400)) + '"'
             for i in range(400)]
    path = tmp_path / "text.csv"
    path.write_text("text\n" + "\n".join(cells) + "\n")
    whole = pd.read_csv(path)
    values = set(whole["text"])
    for size in (5, 60):
        for estimate in (None, len(whole)):
            bottom = LocalFile().load_csv(str(path), _settings("BOTTOM", size), None, estimate)
            pd.testing.assert_frame_equal(bottom, whole.tail(size).reset_index(drop=True))
            df = LocalFile().load_csv(str(path), _settings("RANDOM", size), None, estimate)
            assert len(df) == size and df["text"].is_unique and set(df["text"]) <= values


def _counts_and_classes(rows, features, classes):
    """A data set laid out as some bundled with learning libraries: a first line of the row and feature
    counts and the class names, then rows of the features and a class.  The rows have more fields than
    the header names, so pandas indexes the frame by their leading fields."""
    rng = np.random.default_rng(5)
    lines = [",".join([str(rows), str(features)] + [f"class_{k}" for k in range(classes)])]
    for _ in range(rows):
        values = [f"{v:.4f}" for v in rng.uniform(0, 100, features)]
        lines.append(",".join(values + [str(int(rng.integers(classes)))]))
    return ("\n".join(lines) + "\n").encode()


# name: (bytes, fields of the rows that pandas reads as the index)
INDEXED = {
    "one leading field": (_counts_and_classes(300, 4, 2), 1),
    "leading fields": (_counts_and_classes(300, 6, 3), 2),
}


@pytest.fixture(scope="module", params=list(INDEXED), ids=list(INDEXED))
def indexed_file(request, tmp_path_factory):
    raw, leading = INDEXED[request.param]
    path = tmp_path_factory.mktemp("indexed") / "data.csv"
    path.write_bytes(raw)
    whole = pd.read_csv(path)
    assert whole.index.nlevels == leading and len(whole) == 300
    return str(path), whole


@pytest.mark.parametrize("estimate", [None, 1])
@pytest.mark.parametrize("method", ["ALL", "TOP", "BOTTOM", "RANDOM"])
@pytest.mark.parametrize("size", [1, 7, 30, 305])
def test_every_method_gives_rows_of_the_frame_indexed_by_leading_fields(indexed_file, method, size, estimate):
    path, whole = indexed_file
    np.random.seed(3)
    df = LocalFile().load_csv(path, _settings(method, size), None, estimate)
    assert list(df.columns) == list(whole.columns)
    assert type(df.index) is type(whole.index) and df.index.nlevels == whole.index.nlevels
    assert df.index.is_unique
    pd.testing.assert_frame_equal(df, whole.loc[df.index])
    expected = {"ALL": whole, "TOP": whole.head(size), "BOTTOM": whole.tail(size)}
    if method in expected:
        pd.testing.assert_frame_equal(df, expected[method])
    else:
        assert len(df) == min(size, len(whole))
        if size >= len(whole):
            pd.testing.assert_frame_equal(df, whole)


@pytest.mark.parametrize("estimate", [None, 0])
def test_random_fallback_keeps_the_index_of_leading_fields(indexed_file, estimate, monkeypatch):
    path, whole = indexed_file

    def no_stats(self, file_name):
        raise OSError("no statistics")

    # The main path fails on the statistics: the whole-file read draws the sample.
    monkeypatch.setattr(LocalFile, "get_file_read_stats", no_stats)
    df = LocalFile()._load_random(path, "utf-8", 30, estimate)
    assert len(df) == 30 and type(df.index) is type(whole.index) and df.index.is_unique
    pd.testing.assert_frame_equal(df, whole.loc[df.index])
