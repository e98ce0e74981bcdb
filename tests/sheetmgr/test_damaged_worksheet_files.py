"""Damaged worksheet files, all made from one saved worksheet: each opens
exactly as the undamaged file does, or fails as "Could not load Worksheet"
while the worksheet that was open stays as it was."""
import io
import struct
import warnings
import zipfile

import numpy as np
import pandas as pd
import pytest

from halvoracore.disk_file import LocalFile, SheetdocFile
from halvoracore.sheetmgr import WorksheetManager
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.wire_base import InMemoryConnConf, LocalFileConnConf

# (name, offset, size) of the fields of a directory record and of the end record.
RECORD_FIELDS = [("signature", 0, 4), ("version made by", 4, 2), ("version needed", 6, 2), ("flags", 8, 2),
                 ("method", 10, 2), ("time", 12, 2), ("date", 14, 2), ("CRC", 16, 4), ("packed size", 20, 4),
                 ("size", 24, 4), ("name length", 28, 2), ("extra length", 30, 2), ("comment length", 32, 2),
                 ("first disk", 34, 2), ("internal attributes", 36, 2), ("external attributes", 38, 4),
                 ("local header offset", 42, 4)]
END_FIELDS = [("signature", 0, 4), ("disk", 4, 2), ("directory disk", 6, 2), ("entries on disk", 8, 2),
              ("entries", 10, 2), ("directory size", 12, 4), ("directory offset", 16, 4), ("comment length", 20, 2)]
NAMES = ["core_version", "meta_data", "original_data.csv", "present_data.csv"]

TEXTS = ["pl\x00ain", "\x00", "a\x00\x00b\x00", "two\nlines", "cr\ronly", "crlf\r\nend", 'say "hi", twice',
         "emoji \U0001F600\u200d\U0001F4BB", "\ufeffbom", "  ", np.nan]


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    """The bytes of one saved worksheet with original and present data, and what opening it gives."""
    frame = pd.DataFrame({"name": ["ann", "bob", "cy"], "qty": [3, 1, 2], "price": [1.5, None, 4.25]})
    m = WorksheetManager()
    assert m.load(InMemoryConnConf(df=frame)).success
    m.run_step(Step(StepType.RENAME_COLUMN, {StepParam.FROM_COLUMN_NAME: "qty", StepParam.TO_COLUMN_NAME: "n"}))
    path = tmp_path_factory.mktemp("saved") / "w.hlv"
    assert m.save_sheetdoc_to_local_path(str(path)).success
    data = path.read_bytes()
    return data, state_of(opened(path, WorksheetManager()))


def opened(path, m):
    result = m.load_sheetdoc(LocalFileConnConf(file_path=str(path)))
    assert result.success, result.msg
    return m


def state_of(m):
    doc = m.sheetdoc
    steps = [(s.step_type, {k: (vars(v) if hasattr(v, "__dict__") else v) for k, v in s.step_params.items()})
             for s in doc.step_list]
    return doc.df, doc.original_df, doc.keep_original_df, steps, doc.sheetdoc_uuid


def assert_same_state(state, expected):
    for got, want in zip(state[:2], expected[:2]):
        pd.testing.assert_frame_equal(got, want, check_exact=True)
    assert state[2:] == expected[2:]


@pytest.fixture
def manager():
    """A manager whose open worksheet a failed open must keep."""
    m = WorksheetManager()
    assert m.load(InMemoryConnConf(df=pd.DataFrame({"kept": [1, 2]}))).success
    return m


def directory(data):
    """(end record offset, [(entry name, record offset)]) of an archive that the writer made."""
    end = len(data) - 22
    at = struct.unpack_from("<I", data, end + 16)[0]
    records = []
    while at < end:
        lengths = struct.unpack_from("<HHH", data, at + 28)
        records.append((data[at + 46:at + 46 + lengths[0]].decode(), at))
        at += 46 + sum(lengths)
    return end, records


def open_or_fail(manager, path, expected, damage=None):
    """Opens the file; a success must give the undamaged worksheet, a failure must keep the open one."""
    before = manager.sheetdoc
    kept = before.df.copy()
    result = manager.load_sheetdoc(LocalFileConnConf(file_path=str(path)))
    if result.success:
        assert_same_state(state_of(manager), expected)
        manager.sheetdoc = before
    else:
        assert result.msg.startswith("Could not load Worksheet"), result.msg
        assert manager.sheetdoc is before and manager.sheetdoc.df.equals(kept)
        if damage:
            assert damage in result.msg, result.msg
    return result.success


def flipped(data, offset, bit):
    damaged = bytearray(data)
    damaged[offset + bit // 8] ^= 1 << (bit % 8)
    return bytes(damaged)


FIELDS = [(name, field) for name in NAMES for field in RECORD_FIELDS + [("name", 46, None)]]


@pytest.mark.parametrize("entry, field", FIELDS, ids=[f"{n} {f[0]}" for n, f in FIELDS])
def test_every_bit_of_every_directory_record_field(tmp_path, saved, manager, entry, field):
    data, expected = saved
    _, records = directory(data)
    at = dict(records)[entry]
    name, offset, size = field
    size = len(entry) if size is None else size
    path = tmp_path / "w.hlv"
    outcomes = []
    for bit in range(size * 8):
        path.write_bytes(flipped(data, at + offset, bit))
        outcomes.append(open_or_fail(manager, path, expected))
    if name in ("signature", "flags", "method", "CRC", "packed size", "size", "name", "local header offset"):
        assert not any(outcomes)  # the data or where it lies changed: never opened as if whole


@pytest.mark.parametrize("field", END_FIELDS, ids=[f[0] for f in END_FIELDS])
def test_every_bit_of_every_end_record_field(tmp_path, saved, manager, field):
    data, expected = saved
    end, _ = directory(data)
    _, offset, size = field
    path = tmp_path / "w.hlv"
    for bit in range(size * 8):
        path.write_bytes(flipped(data, end + offset, bit))
        open_or_fail(manager, path, expected)


def test_a_directory_that_hides_entries_names_the_damage(tmp_path, saved, manager):
    """Bit 7 of the comment length of meta_data's record swallows the two records after it."""
    data, expected = saved
    _, records = directory(data)
    path = tmp_path / "w.hlv"
    path.write_bytes(flipped(data, dict(records)["meta_data"] + 32, 7))
    damage = "BadZipFile occurred: The archive is damaged: its end record counts 4 entries and its directory holds 2"
    assert not open_or_fail(manager, path, expected, damage)
    with pytest.raises(zipfile.BadZipFile, match="its end record counts 4 entries and its directory holds 2"):
        LocalFile().get_file_read_stats(str(path))


def rewritten(data, change):
    """The archive's entries, changed by `change(name, bytes)` into a list of (name, bytes) pairs."""
    out = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a name written twice is the damage wanted
        with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
            for info in source.infolist():
                for name, content in change(info.filename, source.read(info)):
                    target.writestr(name, content)
    return out.getvalue()


def with_crc(data, entry, where):
    """The entry's CRC changed in its directory record, its local header, or both."""
    damaged = bytearray(data)
    _, records = directory(data)
    at = dict(records)[entry]
    local = struct.unpack_from("<I", data, at + 42)[0]
    for offset in {"directory": [at + 16], "local header": [local + 14], "both": [at + 16, local + 14]}[where]:
        damaged[offset] ^= 0xFF
    return bytes(damaged)


def without_record(data, entry, count_too):
    """The entry's directory record cut out, the end record's count and sizes fixed or not."""
    end, records = directory(data)
    at = dict(records)[entry]
    following = [offset for _, offset in records if offset > at] + [end]
    cut = min(following) - at
    damaged = bytearray(data[:at] + data[at + cut:])
    new_end = end - cut
    struct.pack_into("<I", damaged, new_end + 12, struct.unpack_from("<I", data, end + 12)[0] - cut)
    if count_too:
        struct.pack_into("<HH", damaged, new_end + 8, len(records) - 1, len(records) - 1)
    return bytes(damaged)


def without_local_entry(data, entry):
    """The entry's local header and data cut out, the directory left as it was."""
    end, records = directory(data)
    starts = sorted(struct.unpack_from("<I", data, at + 42)[0] for _, at in records)
    start = struct.unpack_from("<I", data, dict(records)[entry] + 42)[0]
    following = [s for s in starts if s > start] + [struct.unpack_from("<I", data, end + 16)[0]]
    return data[:start] + data[min(following):]


BROKEN = {
    "present data listed twice": (lambda d: rewritten(d, lambda n, c: [(n, c)] + [(n, b"x,y\n9,9\n")] * (
        n == "present_data.csv")), "entry present_data.csv is listed twice"),
    "meta_data listed twice": (lambda d: rewritten(d, lambda n, c: [(n, c)] * (2 if n == "meta_data" else 1)),
                               "entry meta_data is listed twice"),
    "a directory record missing, the count left": (lambda d: without_record(d, "original_data.csv", False),
                                                   "its end record counts 4 entries and its directory holds 3"),
    "a local entry missing": (lambda d: without_local_entry(d, "original_data.csv"), None),
    "a CRC wrong in the directory": (lambda d: with_crc(d, "present_data.csv", "directory"),
                                     "the local header of entry present_data.csv differs from its directory record"),
    "a CRC wrong in the local header": (lambda d: with_crc(d, "original_data.csv", "local header"),
                                        "the local header of entry original_data.csv differs"),
    "a CRC wrong in both": (lambda d: with_crc(d, "present_data.csv", "both"), "Bad CRC-32 for file"),
    "present data with a field too many": (lambda d: rewritten(d, lambda n, c: [
        (n, c + b"1,2,3,4,5\n" if n == "present_data.csv" else c)]), "ParserError"),
    "original data not UTF-8": (lambda d: rewritten(d, lambda n, c: [
        (n, c + b"\xff\xfe,1,2\n" if n == "original_data.csv" else c)]), "UnicodeDecodeError"),
}


@pytest.mark.parametrize("damage, detail", BROKEN.values(), ids=BROKEN.keys())
def test_damaged_archives_fail_and_keep_the_open_worksheet(tmp_path, saved, manager, damage, detail):
    data, expected = saved
    path = tmp_path / "w.hlv"
    path.write_bytes(damage(data))
    assert not open_or_fail(manager, path, expected, detail)


def test_truncated_files_fail(tmp_path, saved, manager):
    data, expected = saved
    path = tmp_path / "w.hlv"
    for length in [*range(0, len(data), 61), *range(len(data) - 60, len(data))]:
        path.write_bytes(data[:length])
        assert not open_or_fail(manager, path, expected)


def test_a_directory_record_removed_with_its_count_opens_as_the_file_without_it(tmp_path, saved, manager):
    """What is left is a whole worksheet file without its original data."""
    data, _ = saved
    path = tmp_path / "w.hlv"
    path.write_bytes(without_record(data, "original_data.csv", True))
    m = opened(path, manager)
    assert m.sheetdoc.original_df.empty and m.sheetdoc.keep_original_df is False and len(m.sheetdoc.df) == 3


@pytest.mark.parametrize("frame", [
    pd.DataFrame({"text": TEXTS, "n\x00ame": range(len(TEXTS))}),
    pd.DataFrame({"blanks": [" ", "\t", "  ", "\r", np.nan, "x"]}),
], ids=["texts", "one column of blanks"])
def test_texts_come_back_with_every_character(tmp_path, manager, frame):
    assert manager.load(InMemoryConnConf(df=frame)).success
    path = tmp_path / "w.hlv"
    assert manager.save_sheetdoc_to_local_path(str(path)).success
    back = opened(path, WorksheetManager())
    for got in (back.sheetdoc.df, back.sheetdoc.original_df, LocalFile().get_file_read_stats(str(path)).preview_df):
        pd.testing.assert_frame_equal(got, frame, check_exact=True)
    record = SheetdocFile.read_sheetdoc_file(str(path))
    assert record.present_data_bytes_io.getvalue().decode() == frame.to_csv(index=False)


def test_data_written_with_windows_line_ends_comes_back(tmp_path, manager):
    """pandas' writer ends rows with CR LF on Windows, and then quotes every text that holds a CR."""
    frame = pd.DataFrame({"text": TEXTS, "n": range(len(TEXTS))})
    assert manager.load(InMemoryConnConf(df=frame)).success
    path = tmp_path / "w.hlv"
    assert manager.save_sheetdoc_to_local_path(str(path)).success
    windows = frame.to_csv(index=False, lineterminator="\r\n").encode()
    path.write_bytes(rewritten(path.read_bytes(), lambda n, c: [(n, windows if n.endswith(".csv") else c)]))
    back = opened(path, WorksheetManager())
    for got in (back.sheetdoc.df, back.sheetdoc.original_df, LocalFile().get_file_read_stats(str(path)).preview_df):
        pd.testing.assert_frame_equal(got, frame, check_exact=True)
