"""Previews and samples read a CSV file by lines only under the line limit."""
import json
import logging

import pytest

from halvoracore import core_settings
from halvoracore.disk_file import LocalFile
from halvoracore.sampling import SamplingSettings

MIB = 1 << 20


@pytest.fixture
def limit_of_one_mb(monkeypatch):
    monkeypatch.setattr(core_settings.CoreConf, "files__max_csv_line_mb", property(lambda self: 1))


def _refusal(path, line, limit=MIB):
    return (f"Line {line} of {path} is longer than the limit of {limit} bytes "
            "(setting max_csv_line_mb of [files] in core.conf)")


def _csv(tmp_path, long_line, name="f.csv"):
    """Header, one row, then `long_line` (1-based) as a line of 1 MiB + 1 byte, then two more rows."""
    lines = ["a,b", "1,2", "3,4", "5,6"]
    lines.insert(long_line - 1, "7," + "x" * (MIB - 1))
    path = tmp_path / name
    path.write_bytes("\r\n".join(lines).encode() + b"\r\n")
    return str(path)


def _settings(method, size):
    settings = SamplingSettings(method)
    settings.sample_size_worker = size
    return settings


READS = {
    "top, utf-8": lambda path: LocalFile()._load_csv(path, _settings("TOP", 100), "utf-8", None),
    "top, latin-1": lambda path: LocalFile()._load_csv(path, _settings("TOP", 100), "latin-1", None),
    "load_csv, encoding detected": lambda path: LocalFile().load_csv(path, _settings("TOP", 100)),
    "read statistics": lambda path: LocalFile().get_file_read_stats(path),
    "bottom": lambda path: LocalFile()._load_bottom(path, "utf-8", 2, 4),
    "random, fallback": lambda path: LocalFile()._load_random(path, "utf-8", 100, 0),
}


# The bottom reader reads only its header by lines; the rest it reads by bytes.
REFUSALS = [(read, line) for read in READS for line in (1, 3) if (read, line) != ("bottom", 3)]


@pytest.mark.parametrize("read, long_line", REFUSALS)
def test_a_line_over_the_limit_is_refused_with_its_number(tmp_path, limit_of_one_mb, halvora_caplog, read, long_line):
    path = _csv(tmp_path, long_line)
    with pytest.raises(ValueError) as raised:
        READS[read](path)
    assert str(raised.value) == _refusal(path, long_line)
    assert "Could not get file stats" not in halvora_caplog.text


@pytest.mark.parametrize("encoding", ["utf-8", "latin-1"])
def test_rows_before_a_long_line_still_come_out(tmp_path, limit_of_one_mb, encoding):
    path = _csv(tmp_path, 4)
    df = LocalFile()._load_csv(path, _settings("TOP", 2), encoding, None)
    assert df.to_dict("list") == {"a": [1, 3], "b": [2, 4]}
    at_limit = tmp_path / "at.csv"
    at_limit.write_bytes(b"a,b\n1," + b"x" * (MIB - 2) + b"\n")
    assert LocalFile()._load_csv(str(at_limit), _settings("TOP", 5), encoding, None)["b"].str.len().tolist() == [MIB - 2]


def test_random_logs_the_failed_main_path_then_refuses(tmp_path, limit_of_one_mb, halvora_caplog):
    path = _csv(tmp_path, 3)
    halvora_caplog.set_level(logging.WARNING, logger="halvora.core")
    with pytest.raises(ValueError, match="^Line 3 of "):
        LocalFile()._load_random(path, "utf-8", 100, 0)
    assert f"Could not load {path} random" in halvora_caplog.text


def test_a_512_mib_line_is_refused_in_bounded_memory(tmp_path, python_child):
    """The default limit, in a fresh process: a sparse 512 MiB line costs a few megabytes read."""
    path = tmp_path / "long.csv"
    with open(path, "wb") as out:
        out.write(b"a,b\n1,2\n")
        out.seek(512 * MIB, 1)
        out.write(b"\n3,4\n")
    code = f"""
import json, resource
import pandas
from halvoracore.disk_file import LocalFile
from halvoracore.sampling import SamplingSettings
settings = SamplingSettings("TOP")
settings.sample_size_worker = 100
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
errors = []
for call in (lambda: LocalFile()._load_csv({str(path)!r}, settings, "utf-8", None),
             lambda: LocalFile().load_csv({str(path)!r}, settings)):
    try:
        call()
    except ValueError as error:
        errors.append(str(error))
print(json.dumps([errors, (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024]))
"""
    errors, grown_mb = json.loads(python_child(code, home=tmp_path).stdout.splitlines()[-1])
    assert errors == [_refusal(path, 3, 16 * MIB)] * 2
    assert grown_mb < 200
