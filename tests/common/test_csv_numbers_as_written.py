"""The numbers-as-written reading under the reader call's own options: the
texts it takes as missing, the row labels it takes, the rows it reads."""
import io

import pandas as pd
import pytest

import _common_probe as probe

BIG = 9223372036854775809  # past int64, within uint64: pandas keeps such a column's texts


@pytest.mark.parametrize("gap, options", [
    ("NA", {}),
    ("None", {"na_values": ["-"]}),
    ("-", {"na_values": ["-"]}),
    ("-", {"na_values": "-"}),
    ("-", {"na_values": {"b": "-"}}),
    ("-", {"na_values": {"a": "-"}}),
    ("-", {"keep_default_na": False, "na_values": ["-"]}),
    ("NA", {"keep_default_na": False}),
    ("", {"keep_default_na": False}),
    ("", {"keep_default_na": False, "na_values": [""]}),
    ("NA", {"na_filter": False}),
    ("", {}),
])
def test_a_gap_is_what_the_call_takes_as_missing(gap, options):
    data = f"a,b\n1,{BIG}\n2,{gap}\n3,5\n".encode()
    got = probe.read_csv_as_written(data, options)["b"]
    # pandas' own reading of the column as text tells which texts it takes as missing.
    texts = pd.read_csv(io.BytesIO(data), dtype={"b": object}, **options)["b"]
    if texts.isna().any():
        assert got.dtype == "UInt64"
        assert got.isna().tolist() == texts.isna().tolist()
        assert got.dropna().tolist() == [BIG, 5]
    else:
        assert got.tolist() == [str(BIG), gap, "5"]


ID, NEXT = 9007199254740993, 9007199254740995  # neither has a double of its own


@pytest.mark.parametrize("text, options, labels", [
    # rows of one field more than the header: the first labels the row
    (f"a,a\n7,x,{ID}\n8,y,\n9,z,{NEXT}\n", {}, [7, 8, 9]),
    (f"i,a,a\n7,x,{ID}\n8,y,\n9,z,{NEXT}\n", {"index_col": 0}, [7, 8, 9]),
    # a row of too many fields, skipped, among the first rows read and in a whole read
    (f"a,a\nx,{ID}\n1,2,3\ny,\nz,{NEXT}\nw,1\n", {"on_bad_lines": "skip", "nrows": 3}, [0, 1, 2]),
    (f"a,a\nx,{ID}\n1,2,3\ny,\nz,{NEXT}\n", {"on_bad_lines": "skip"}, [0, 1, 2]),
    (f"a,a\nx,{ID}\ny,\nz,{NEXT}\nw,1\n", {"nrows": 3}, [0, 1, 2]),
])
def test_ids_beside_a_gap_read_again_on_pandas_rows(text, options, labels):
    got = probe.read_csv_as_written(text.encode(), options)
    assert list(got.index) == labels
    assert got["a"].tolist() == ["x", "y", "z"]
    assert got["a.1"].dtype == "Int64"
    assert got["a.1"].tolist() == [ID, pd.NA, NEXT]
