"""Local file services against what a user would otherwise call.

Data: a generated CSV of about 200 MB (about 8 million rows of three columns;
200 MB rather than 1 GB keeps the run to a minute or two), a CSV of 2 million
17-digit doubles (about 50 MB), a CSV of about
300 MB whose quoted notes hold line breaks (about 4 million rows), CSV files of 20 rows
by 10,000 and by 100,000 columns (1 and 12 MB; the wider one's header is
longer than the first block), 100 kB ASCII and Latin-1 samples for encoding
detection, and a 200,000-row frame for the worksheet file.
Prints `BENCH <case> ours=<s> ref=<s> ratio=<ours/ref>`.
"""
import base64
import io
import os
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import chardet  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from halvoracore.core_types import CoreDef  # noqa: E402
from halvoracore.disk_file import LocalFile, SheetdocFile  # noqa: E402
from halvoracore.sampling import SamplingSettings  # noqa: E402

TARGET_BYTES = 200 * 1024 * 1024
SAMPLES = 10000


def timed(fn, repeat=1):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def report(case, ours, ref):
    print(f"BENCH {case} ours={ours:.6f} ref={ref:.6f} ratio={ours / ref:.4f}", flush=True)


def make_csv(path):
    rows = 100000
    block = "".join(f"{i},{i * 0.5},label{i % 97}\n" for i in range(rows))
    with open(path, "w") as out:
        out.write("id,value,label\n")
        written = 0
        while written < TARGET_BYTES:
            out.write(block)
            written += len(block)


def bench_sampling(local, path):
    rows = local.get_file_read_stats(path).estimated_rows
    reference = pd.read_csv
    # Warm: the best of a few calls, as a worksheet samples a file again.
    ours, _ = timed(lambda: local._load_bottom(path, "utf-8", SAMPLES, rows), repeat=3)
    ref, _ = timed(lambda: reference(path).tail(SAMPLES))
    report("bottom_10000_rows", ours, ref)
    ours, _ = timed(lambda: local._load_random(path, "utf-8", SAMPLES, rows), repeat=3)
    ref, _ = timed(lambda: reference(path).sample(SAMPLES))
    report("random_10000_rows", ours, ref)


def bench_load_all(local, path):
    settings = SamplingSettings(sampling_method="ALL")
    ours, _ = timed(lambda: local.load_csv(path, settings, encoding="utf-8"))
    ref, _ = timed(lambda: pd.read_csv(path))
    report("load_all_200mb", ours, ref)


def bench_load_long_doubles(local, folder):
    """Doubles of 17 digits, as a worksheet's means are written, each read as the
    double nearest its text, against pandas' fast parser, which misses a third."""
    path = os.path.join(folder, "doubles.csv")
    values = np.random.default_rng(2).random(2_000_000) / 3
    with open(path, "w") as out:
        out.write("n,mean\n")
        out.write("".join(f"{i},{v!r}\n" for i, v in enumerate(values.tolist())))
    settings = SamplingSettings(sampling_method="ALL")
    ours, df = timed(lambda: local.load_csv(path, settings, encoding="utf-8"), repeat=3)
    ref, _ = timed(lambda: pd.read_csv(path), repeat=3)
    assert np.array_equal(df["mean"].to_numpy(), values)
    report("load_all_2m_17_digit_doubles", ours, ref)


def make_quoted_csv(path):
    """Rows whose quoted note holds a comma and a line break, LF and CR LF, as a CSV writer writes them."""
    rows = 100000
    block = "".join(f'{i},"item {i % 13}, size {i % 5}\nsee ""notes""",{i * 0.25}\r\n' for i in range(rows))
    with open(path, "w", newline="") as out:
        out.write("id,note,value\r\n")
        written = 0
        while written < 300 * 1024 * 1024:
            out.write(block)
            written += len(block)


def bench_quoted_sampling(local, path):
    """Samples of a file with quoted line breaks, whose cuts are proved record boundaries."""
    rows = local.get_file_read_stats(path).estimated_rows
    whole = pd.read_csv(path)
    ours, _ = timed(lambda: local._load_bottom(path, "utf-8", SAMPLES, rows), repeat=3)
    ref, _ = timed(lambda: pd.read_csv(path).tail(SAMPLES))
    report("bottom_10000_rows_quoted_line_breaks", ours, ref)
    ours, sample = timed(lambda: local._load_random(path, "utf-8", SAMPLES, rows), repeat=3)
    ref, _ = timed(lambda: pd.read_csv(path).sample(SAMPLES))
    assert len(sample) == SAMPLES and sample["id"].isin(whole["id"]).all()
    report("random_10000_rows_quoted_line_breaks", ours, ref)


def bench_read_stats(local, path):
    def by_hand():
        with open(path, "rb") as handle:
            lines = sum(block.count(b"\n") for block in iter(lambda: handle.read(1 << 20), b""))
        return lines, pd.read_csv(path, nrows=1000)

    ours, _ = timed(lambda: local.get_file_read_stats(path), repeat=3)
    ref, _ = timed(by_hand)
    report("read_stats_200mb", ours, ref)


def bench_wide_read_stats(local, folder):
    """Read statistics against pandas reading the whole file, at two widths: the cost
    grows with the columns, not with their square."""
    for columns in (10000, 100000):
        path = os.path.join(folder, f"wide_{columns}.csv")
        with open(path, "w") as out:
            out.write(",".join(f"c{i}" for i in range(columns)) + "\n")
            out.write((",".join(str(i) for i in range(columns)) + "\n") * 20)
        ours, _ = timed(lambda: local.get_file_read_stats(path))
        ref, _ = timed(lambda: pd.read_csv(path))
        report(f"read_stats_{columns}_columns", ours, ref)


def bench_encoding(local):
    ascii_sample = b"id,name,city\n" + b"".join(b"%d,person %d,Springfield\n" % (i, i) for i in range(4000))
    latin_sample = ("".join(f"{i},Müller Señor Ça va,Zürich\n" for i in range(3200))).encode("latin-1")
    for name, sample in (("ascii", ascii_sample[:100000]), ("latin1", latin_sample[:100000])):
        ours, answer = timed(lambda: local._detect_encoding(sample), repeat=5)
        ref, expected = timed(lambda: chardet.detect(sample), repeat=5)
        assert answer == (expected["encoding"], expected["confidence"]), (answer, expected)
        report(f"detect_encoding_{name}_100kb", ours, ref)


def bench_sheetdoc(folder):
    frame = pd.DataFrame({"id": np.arange(200000), "value": np.random.default_rng(1).random(200000)})
    path = os.path.join(folder, "w.hlv")
    ref_path = os.path.join(folder, "ref.zip")

    def ours_save():
        SheetdocFile.save_sheetdoc_file(path, '{"k": 1}', None, io.StringIO(frame.to_csv(index=False)))

    def ref_save():
        with zipfile.ZipFile(ref_path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("core_version", CoreDef.CORE_VERSION)
            archive.writestr("meta_data", base64.b64encode(base64.b64encode(b'{"k": 1}')))
            archive.writestr("present_data.csv", frame.to_csv(index=False))

    ours, _ = timed(ours_save, repeat=3)
    ref, _ = timed(ref_save, repeat=3)
    report("sheetdoc_save_200k_rows", ours, ref)

    def ref_read():
        with zipfile.ZipFile(ref_path) as archive:
            return {name: archive.read(name) for name in archive.namelist()}

    ours, _ = timed(lambda: SheetdocFile.read_sheetdoc_file(path), repeat=3)
    ref, _ = timed(ref_read, repeat=3)
    report("sheetdoc_read_200k_rows", ours, ref)

    def ours_load():
        return pd.read_csv(SheetdocFile.read_sheetdoc_file(path).present_data_bytes_io)

    def ref_load():
        with zipfile.ZipFile(ref_path) as archive:
            return pd.read_csv(io.BytesIO(archive.read("present_data.csv")))

    ours, _ = timed(ours_load, repeat=3)
    ref, _ = timed(ref_load, repeat=3)
    report("sheetdoc_load_200k_rows", ours, ref)


def main():
    local = LocalFile()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "big.csv")
        make_csv(path)
        bench_load_all(local, path)
        bench_load_long_doubles(local, folder)
        bench_sampling(local, path)
        quoted = os.path.join(folder, "quoted.csv")
        make_quoted_csv(quoted)
        bench_quoted_sampling(local, quoted)
        os.remove(quoted)
        bench_read_stats(local, path)
        bench_wide_read_stats(local, folder)
        bench_encoding(local)
        bench_sheetdoc(folder)


if __name__ == "__main__":
    main()
