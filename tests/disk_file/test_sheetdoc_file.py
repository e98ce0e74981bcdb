"""The worksheet file: entries, compression, messages, the temporary file and safe replacement."""
import base64
import io
import json
import os
import struct
import zipfile

import pandas as pd
import pytest

from halvoracore.core_types import CoreDef
from halvoracore.disk_file import LocalFile, SheetdocFile


def _entries(path):
    with zipfile.ZipFile(path) as archive:
        return [(info.filename, info.compress_type) for info in archive.infolist()], archive.comment


@pytest.mark.parametrize("original, present, names", [
    (None, None, ["core_version", "meta_data"]),
    (None, "a\n1\n", ["core_version", "meta_data", "present_data.csv"]),
    ("a\n1\n2\n", "a\n1\n", ["core_version", "meta_data", "original_data.csv", "present_data.csv"]),
])
def test_entries_in_order_and_deflated(tmp_path, original, present, names):
    path = tmp_path / "w.hlv"
    streams = [None if text is None else io.StringIO(text) for text in (original, present)]
    SheetdocFile.save_sheetdoc_file(str(path), '{"k": "v"}', *streams)
    entries, comment = _entries(path)
    assert entries == [(name, zipfile.ZIP_DEFLATED) for name in names]
    assert comment == b""
    with zipfile.ZipFile(path) as archive:
        assert archive.read("core_version") == CoreDef.CORE_VERSION.encode()
        once = base64.b64decode(archive.read("meta_data"))
        assert json.loads(base64.b64decode(once)) == {"k": "v"}
    record = SheetdocFile.read_sheetdoc_file(str(path))
    for text, stream, size in ((original, "original_data_bytes_io", "original_data_size"),
                               (present, "present_data_bytes_io", "present_data_size")):
        if text is None:
            assert getattr(record, stream) is None and getattr(record, size) == 0
        else:
            assert getattr(record, stream).read() == text.encode() and getattr(record, size) == len(text)
    assert record.saving_core_version == CoreDef.CORE_VERSION


def test_streams_are_rewound_and_empty_streams_give_empty_entries(tmp_path):
    path = tmp_path / "w.hlv"
    original = io.StringIO("x,y\n1,2\n")
    original.read()
    SheetdocFile.save_sheetdoc_file(str(path), '{"k": 1}', original, io.StringIO(""))
    assert original.tell() == len("x,y\n1,2\n")
    record = SheetdocFile.read_sheetdoc_file(str(path))
    assert record.original_data_bytes_io.read() == b"x,y\n1,2\n"
    assert record.present_data_bytes_io.read() == b"" and record.present_data_size == 0


def test_preview_read_leaves_the_original_data_out(tmp_path):
    path = tmp_path / "w.hlv"
    SheetdocFile.save_sheetdoc_file(str(path), '{"k": 1}', io.StringIO("o\n1\n"), io.StringIO("p\n2\n"))
    record = SheetdocFile.read_sheetdoc_file(str(path), preview_only=True)
    assert record.original_data_bytes_io.read() == b"" and record.original_data_size == 0
    assert record.present_data_bytes_io.read() == b"p\n2\n"


def test_save_replaces_old_file_and_removes_a_stale_temporary_file(tmp_path):
    path = tmp_path / "sub" / "w.hlv"
    SheetdocFile.save_sheetdoc_file(str(path), '{"n": 1}')
    stale = tmp_path / "sub" / "w.hlv.temp"
    stale.write_bytes(b"left over from a crash")
    SheetdocFile.save_sheetdoc_file(str(path), '{"n": 2}')
    assert not stale.exists()
    assert SheetdocFile.read_sheetdoc_file(str(path)).sheetdoc_data_dict == {"n": 2}


def test_path_without_folder_is_written_in_the_current_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    SheetdocFile.save_sheetdoc_file("plain.hlv", "{}")
    assert (tmp_path / "plain.hlv").is_file()


def test_failed_rename_leaves_the_target_intact(tmp_path, monkeypatch):
    path = tmp_path / "w.hlv"
    SheetdocFile.save_sheetdoc_file(str(path), '{"n": "old"}')
    before = path.read_bytes()

    def broken_replace(src, dst):
        raise PermissionError(13, "Permission denied", dst)

    monkeypatch.setattr(os, "replace", broken_replace)
    with pytest.raises(PermissionError):
        SheetdocFile.save_sheetdoc_file(str(path), '{"n": "new"}')
    assert path.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["w.hlv"]


def _crafted(path, **entries):
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in entries.items():
            archive.writestr(name, data)
    return str(path)


NEWER = ("File was saved with a newer version 99.0 and you have 24.8.0\n\n"
         "Please upgrade Halvora AI Studio and try opening the file again.")


def _not_newer(version):
    return ("Could not load worksheet metadata. File was saved with version:" + version +
            "\n\nPlease consider upgrading or re-installing Halvora AI Studio.")


@pytest.mark.parametrize("entries, message", [
    ({}, "Could not find worksheet meta_data. File was saved with version:None"),
    ({"core_version": b"24.8.0", "meta_data": b""},
     "Could not find worksheet metadata. File was saved with version:24.8.0"),
    ({"core_version": b"99.0", "meta_data": b"not base64!"}, NEWER),
    ({"core_version": b"24.8.0", "meta_data": b"abc"}, _not_newer("24.8.0")),
    ({"core_version": b"1.0", "meta_data": b"abc"}, _not_newer("1.0")),
    ({"core_version": b"not a version", "meta_data": b"abc"}, _not_newer("not a version")),
    ({"core_version": b"\xff\xfe", "meta_data": b"abc"}, _not_newer("None")),
    ({"meta_data": b"abc"}, _not_newer("None")),
])
def test_messages_of_crafted_archives(tmp_path, entries, message):
    path = _crafted(tmp_path / "c.hlv", **entries)
    with pytest.raises(SystemError) as raised:
        SheetdocFile.read_sheetdoc_file(path)
    assert str(raised.value) == message
    if entries.get("meta_data"):
        assert raised.value.__cause__ is not None


def test_empty_json_saves_and_then_fails_to_read(tmp_path):
    path = tmp_path / "w.hlv"
    SheetdocFile.save_sheetdoc_file(str(path), "")
    with pytest.raises(SystemError, match="^Could not find worksheet metadata"):
        SheetdocFile.read_sheetdoc_file(str(path))


def test_invalid_json_and_unknown_entries(tmp_path):
    meta = base64.b64encode(base64.b64encode(b"{not json"))
    with pytest.raises(json.JSONDecodeError):
        SheetdocFile.read_sheetdoc_file(_crafted(tmp_path / "a.hlv", meta_data=meta))
    meta = base64.b64encode(base64.b64encode(b'{"a": 1}'))
    record = SheetdocFile.read_sheetdoc_file(_crafted(tmp_path / "b.hlv", meta_data=meta, extra=b"x"))
    assert record.sheetdoc_data_dict == {"a": 1} and record.original_data_bytes_io is None


def _with_sparse_entry(path, name, size):
    """Appends a stored entry of `size` bytes whose data the file system keeps as a hole:
    a gigabyte that costs no disk and no time, unless someone reads it. Its checksum is
    left 0, as nothing may read it."""
    data = path.read_bytes()
    with zipfile.ZipFile(path) as archive:
        start, count = archive.start_dir, len(archive.infolist())
    end = data.rindex(b"PK\x05\x06")
    encoded = name.encode()
    local = struct.pack("<4s5H3L2H", b"PK\x03\x04", 20, 0, 0, 0, 33, 0, size, size, len(encoded), 0) + encoded
    central = struct.pack("<4s6H3L5H2L", b"PK\x01\x02", 20, 20, 0, 0, 0, 33, 0, size, size, len(encoded),
                          0, 0, 0, 0, 0, start) + encoded
    directory = data[start:end] + central
    directory_at = start + len(local) + size
    with open(path, "wb") as out:
        out.write(data[:start] + local)
        out.seek(size, os.SEEK_CUR)
        out.write(directory + struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, count + 1, count + 1,
                                          len(directory), directory_at, 0))


def _record_fields(record):
    fields = dict(vars(record))
    for stream in ("original_data_bytes_io", "present_data_bytes_io"):
        fields[stream] = None if fields[stream] is None else fields[stream].getvalue()
    return fields


def test_entries_the_worksheet_does_not_use_are_never_read(tmp_path, monkeypatch):
    plain, extra = tmp_path / "plain.hlv", tmp_path / "extra.hlv"
    for path in (plain, extra):
        SheetdocFile.save_sheetdoc_file(str(path), '{"k": 1}', io.StringIO("o\n1\n"), io.StringIO("p\n2\n"))
    _with_sparse_entry(extra, "notes/big.bin", 1 << 30)
    readers = {
        "full": lambda path: _record_fields(SheetdocFile.read_sheetdoc_file(str(path))),
        "preview": lambda path: _record_fields(SheetdocFile.read_sheetdoc_file(str(path), preview_only=True)),
        "stats": lambda path: vars(LocalFile().get_file_read_stats(str(path))),
    }
    expected = {name: reader(plain) for name, reader in readers.items()}
    opened = []
    unpatched = zipfile.ZipFile.open

    def recording_open(self, name, *args, **kwargs):
        opened.append(getattr(name, "filename", name))
        assert opened[-1] != "notes/big.bin", "the unused entry was read"
        return unpatched(self, name, *args, **kwargs)

    monkeypatch.setattr(zipfile.ZipFile, "open", recording_open)
    for name, reader in readers.items():
        opened.clear()
        got = reader(extra)
        if name == "stats":
            pd.testing.assert_frame_equal(got.pop("preview_df"), expected[name].pop("preview_df"))
            got["estimated_sec_to_process_1_mb"] = expected[name]["estimated_sec_to_process_1_mb"]
        assert got == expected[name]
        assert opened == (["core_version", "meta_data", "original_data.csv", "present_data.csv"] if name == "full"
                          else ["core_version", "meta_data", "present_data.csv"])


def test_not_a_zip_archive_fails_with_the_archive_error(tmp_path):
    path = tmp_path / "n.hlv"
    path.write_text("plain")
    with pytest.raises(zipfile.BadZipFile):
        SheetdocFile.read_sheetdoc_file(str(path))
    with pytest.raises(FileNotFoundError):
        SheetdocFile.read_sheetdoc_file(str(tmp_path / "missing.hlv"))


NO_WORKSHEET = {"{}": {}, "[]": [], '[{"step_list": []}]': [{"step_list": []}], '"text"': "text", "null": None}


def test_the_reader_returns_whatever_document_the_file_holds(tmp_path):
    """Whether it is a worksheet is for the opening to judge: previews and statistics read any document."""
    folder = tmp_path / "sheets"
    folder.mkdir()
    for at, (document, parsed) in enumerate(NO_WORKSHEET.items()):
        path = str(folder / f"w{at}.hlv")
        SheetdocFile.save_sheetdoc_file(path, document, None, io.StringIO("a\n1\n"))
        for preview in (False, True):
            record = SheetdocFile.read_sheetdoc_file(path, preview_only=preview)
            assert record.sheetdoc_data_dict == parsed and record.present_data_bytes_io.read() == b"a\n1\n"
        assert LocalFile().get_file_read_stats(path).estimated_rows == 1
    sizes = sum(entry.stat().st_size for entry in folder.iterdir())
    assert LocalFile().get_file_read_stats(str(folder)).file_size == sizes
