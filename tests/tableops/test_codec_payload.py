"""Prediction payload codecs: standard streams, Python's own errors for bad input."""
import gzip
import zlib

import lz4.frame
import pytest

from halvoracore.tableops import TableopsC

PAYLOADS = [b"", b"a,b\n1,2\n", "ä,ö\n€,1\n".encode() * 500]


@pytest.mark.parametrize("algo", ["lz4", "zlib", "deflate", "gzip"])
@pytest.mark.parametrize("payload", PAYLOADS, ids=["empty", "small", "large"])
def test_round_trip(algo, payload):
    assert TableopsC._decompress_df(algo, TableopsC._compress_df(algo, payload)) == payload


@pytest.mark.parametrize("algo, magic, decode", [
    ("lz4", b"\x04\x22\x4d\x18", lz4.frame.decompress),
    ("gzip", b"\x1f\x8b", gzip.decompress),
    ("zlib", b"\x78", zlib.decompress),
    ("deflate", b"\x78", zlib.decompress),
])
def test_output_is_the_standard_stream(algo, magic, decode):
    packed = TableopsC._compress_df(compression_algo=algo, df_bytes=b"x,y\n" * 100)
    assert packed.startswith(magic) and decode(packed) == b"x,y\n" * 100


def test_zlib_and_deflate_are_one_format():
    data = b"1,2,3\n" * 50
    assert TableopsC._compress_df("zlib", data) == TableopsC._compress_df("deflate", data)
    assert TableopsC._decompress_df("deflate", TableopsC._compress_df("zlib", data)) == data


@pytest.mark.parametrize("algo", ["GZIP", "Deflate", "", "bzip2", None])
def test_unknown_names_are_refused(algo):
    with pytest.raises(NotImplementedError) as caught:
        TableopsC._compress_df(algo, b"x")
    assert str(caught.value) == (f"Compression type {algo} is not supported. Please use one of the supported "
                                 "algorithms: ['lz4', 'zlib', 'deflate', 'gzip']")
    with pytest.raises(NotImplementedError) as caught:
        TableopsC._decompress_df(algo, b"x")
    assert str(caught.value) == f"Compression type {algo} is not supported."


@pytest.mark.parametrize("algo, data, error", [
    ("zlib", gzip.compress(b"x", mtime=0), zlib.error),
    ("gzip", b"not gzip", gzip.BadGzipFile),
    ("lz4", b"not lz4", RuntimeError),
])
def test_bad_streams_fail_with_the_codecs_error(algo, data, error):
    with pytest.raises(error):
        TableopsC._decompress_df(algo, data)
