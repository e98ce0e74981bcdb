"""Archive entries are bounded in size and expansion before and while they are unpacked."""
import io
import json
import struct
import zipfile
from pathlib import Path

import pytest

from halvoracore import core_settings
from halvoracore.disk_file import LocalFile, SheetdocFile

DATA = Path(__file__).resolve().parent.parent / "data"
ENTRIES = ("meta_data", "original_data.csv", "present_data.csv")


def declare(path, name, size):
    """Rewrites the size that the directory record and the local header of `name` declare alike."""
    data = bytearray(open(path, "rb").read())
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as archive:
        at = archive.start_dir
        for info in archive.infolist():
            lengths = struct.unpack_from("<HHH", data, at + 28)
            if info.filename == name:
                struct.pack_into("<I", data, at + 24, size)
                struct.pack_into("<I", data, info.header_offset + 22, size)
            at += 46 + sum(lengths)
    open(path, "wb").write(bytes(data))
    return str(path)


def worksheet(path, present="a,b\n1,2\n"):
    SheetdocFile.save_sheetdoc_file(str(path), json.dumps({"step_list": []}), io.StringIO("a,b\n0,0\n"),
                                    io.StringIO(present))
    return str(path)


def zip_of(path, **entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries.items():
            archive.writestr(name, data)
    return str(path)


@pytest.fixture
def limit_mb(monkeypatch):
    def set_limit(megabytes):
        monkeypatch.setattr(core_settings.CoreConf, "files__max_unpacked_entry_mb", property(lambda self: megabytes))
    return set_limit


READERS = {
    "full read": lambda path: SheetdocFile.read_sheetdoc_file(path),
    "preview read": lambda path: SheetdocFile.read_sheetdoc_file(path, preview_only=True),
    "read statistics": lambda path: LocalFile().get_file_read_stats(path),
    "extraction": lambda path: LocalFile.extract_zip(path),
}


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("entry", ENTRIES)
def test_an_entry_claiming_gigabytes_from_a_few_bytes_is_refused(tmp_path, entry, reader):
    path = declare(worksheet(tmp_path / "w.hlv"), entry, 1_000_000_000)
    if entry == "original_data.csv" and reader in ("preview read", "read statistics"):
        READERS[reader](path)  # the preview never unpacks the original data
        return
    with pytest.raises(ValueError, match=rf"^Archive entry {entry} would expand from \d+ to 1000000000 bytes, "
                                         "far more than real data compresses$"):
        READERS[reader](path)


def test_the_size_limit_is_the_setting_and_holds_at_its_bound(tmp_path, limit_mb):
    limit_mb(1)
    mib = 1 << 20
    assert len(LocalFile.extract_zip(zip_of(tmp_path / "at.zip", big=b"x" * mib))["big"]) == mib
    message = (f"^Archive entry big unpacks to {mib + 1} bytes, more than the limit of {mib} bytes "
               r"\(setting max_unpacked_entry_mb of \[files\] in core.conf\)$")
    with pytest.raises(ValueError, match=message):
        LocalFile.extract_zip(zip_of(tmp_path / "over.zip", small=b"s", big=b"x" * (mib + 1)))
    path = worksheet(tmp_path / "w.hlv", present="a\n" + "1\n" * mib)
    with pytest.raises(ValueError, match="^Archive entry present_data.csv unpacks to "):
        SheetdocFile.read_sheetdoc_file(path, preview_only=True)


def test_small_entries_pass_whatever_they_expand_to(tmp_path):
    with zipfile.ZipFile(tmp_path / "b.zip", "w", zipfile.ZIP_BZIP2) as archive:
        archive.writestr("zeros", b"0" * 500_000)
    assert LocalFile.extract_zip(str(tmp_path / "b.zip"))["zeros"] == b"0" * 500_000


@pytest.mark.parametrize("declared, outcome", [
    (1000, zipfile.BadZipFile),  # the reader stops at the declared size and the checksum fails
    (50_000, b"y" * 20_000),     # a larger claim only reserves room: the entry's own bytes come back
])
def test_a_header_that_lies_about_the_size(tmp_path, declared, outcome):
    path = declare(zip_of(tmp_path / "l.zip", data=b"y" * 20_000), "data", declared)
    if isinstance(outcome, bytes):
        assert LocalFile.extract_zip(path) == {"data": outcome}
    else:
        with pytest.raises(outcome):
            LocalFile.extract_zip(path)


def test_hostile_worksheet_files_in_a_fresh_process(tmp_path, python_child):
    """Small files whose entries unpack, or claim to, to gigabytes: refused at once, in little memory,
    by the default limits. The data file is a real one: 47 KB whose original data unpack to 1 GiB."""
    declare(worksheet(tmp_path / "size.hlv"), "original_data.csv", 4_000_000_000)
    declare(worksheet(tmp_path / "ratio.hlv"), "present_data.csv", 1_000_000_000)
    code = f"""
import json, resource
from halvoracore.disk_file import LocalFile, SheetdocFile
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
errors = []
for call in (lambda: SheetdocFile.read_sheetdoc_file({str(DATA / "expanding_worksheet.hlv")!r}),
             lambda: SheetdocFile.read_sheetdoc_file({str(tmp_path / "size.hlv")!r}),
             lambda: LocalFile().get_file_read_stats({str(tmp_path / "ratio.hlv")!r})):
    try:
        call()
    except ValueError as error:
        errors.append(str(error))
grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024
print(json.dumps([errors, grown]))
"""
    errors, grown_mb = json.loads(python_child(code, home=tmp_path).stdout.splitlines()[-1])
    assert errors == [
        "Archive entry original_data.csv would expand from 47397 to 1073741824 bytes, far more than real data "
        "compresses",
        "Archive entry original_data.csv unpacks to 4000000000 bytes, more than the limit of 2147483648 bytes "
        "(setting max_unpacked_entry_mb of [files] in core.conf)",
        errors[2]]
    assert errors[2].startswith("Archive entry present_data.csv would expand from ")
    assert grown_mb < 64


class _Unseekable(io.RawIOBase):
    """A stream the writer cannot seek back in: its entries carry their sizes behind the data."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def _zip64_local_headers():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in ("a", "b"):
            with archive.open(name, "w", force_zip64=True) as entry:
                entry.write(name.encode() * 1000)
    return out.getvalue()


def _data_descriptors():
    out = _Unseekable()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in ("a", "b"):
            archive.writestr(name, name.encode() * 1000)
    return bytes(out.data)


@pytest.mark.parametrize("make", [_zip64_local_headers, _data_descriptors],
                         ids=["ZIP64 local headers", "data descriptors"])
def test_archives_whose_headers_carry_sizes_elsewhere_open(make):
    assert LocalFile.extract_zip(io.BytesIO(make())) == {"a": b"a" * 1000, "b": b"b" * 1000}
