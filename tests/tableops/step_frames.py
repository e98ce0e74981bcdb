"""Seeded frames of 20 rows in the dtypes files and databases give, and their
NumPy twins.

Each frame holds its dtype in two or three columns: `v` with gaps (rows 1 to
4 among them, a Dask partition of their own, given as None, NaN, NaT and
pd.NA in turn where the dtype takes them), `w` without a gap, and for whole
numbers past a double's reach `x`, with gaps and those numbers; a frame of
whole numbers also `e`, without a value (an empty column of a file read
with the nullable backend).  The objects' frame holds whole numbers beside
decimals in one column, as a worksheet's mixed column does.  Beside them
stand plain NumPy columns: `k` a text key with gaps, `n` small whole numbers,
`d` dates of ten days.  Rows 18 and 19 repeat rows 5 and 6.  The values come
from the edge values of the formula tests: the empty text, non-ASCII texts,
+-inf, -0.0, whole numbers at the limits of the dtype.

The twin is built here from the values, not by any reading of the product:
whole numbers without a gap are int64 (uint64 past its reach); with a gap
float64 with NaN where every value is exact in a double, else objects
(Python ints and None); decimals float64 with NaN; truth values bool
without a gap, else objects; texts and categories objects with None; time
stamps datetime64 of their unit with NaT."""
import datetime as dt
import itertools
import math
import random
import zlib

import numpy as np
import pandas as pd
import pyarrow as pa

from tests.tableops2 import edge_values as E

ROWS = 20
GAPS = (1, 2, 3, 4)
DUPLICATES = {18: 5, 19: 6}
# Dask partitions of 1, 4, 3 and 12 rows: the second holds only gaps.
DIVISIONS = [0, 1, 5, 8, 19]
EXACT = 2**53
MISSING = (None, math.nan, pd.NaT, pd.NA)

# label: (dtype, kind of its values)
DTYPES = {
    **{name: (name, "integer") for name in ("Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32",
                                            "UInt64")},
    "int64[pyarrow]": ("int64[pyarrow]", "integer"),
    "uint64[pyarrow]": ("uint64[pyarrow]", "integer"),
    "Float32": ("Float32", "number"),
    "Float64": ("Float64", "number"),
    "double[pyarrow]": ("double[pyarrow]", "number"),
    "boolean": ("boolean", "truth"),
    "bool[pyarrow]": ("bool[pyarrow]", "truth"),
    "string[python]": ("string[python]", "text"),
    "string[pyarrow]": ("string[pyarrow]", "text"),
    "arrow string": (pd.ArrowDtype(pa.string()), "text"),
    "category": ("category", "text"),
    "timestamp[us][pyarrow]": ("timestamp[us][pyarrow]", "date"),
    # NumPy's own: its twin is itself, and Dask's partitions are to agree with it.
    "objects of numbers": ("object", "mixed"),
}
# A NumPy dtype of its own, for the Dask sample only: its twin is itself.
ZONED = {"datetime64[ns, UTC]": ("datetime64[ns, UTC]", "date")}

TEXTS = E.TEXTS[:-1] + ["Straße", "Oslo", "a-b-c", "x y z"]
START = dt.datetime(2024, 1, 1)


def integer_limits(dtype):
    info = np.iinfo(pd.api.types.pandas_dtype(dtype).numpy_dtype)
    return int(info.min), int(info.max)


def single_exactly(v):
    """Whether a single-precision float holds `v`, and writes it as a double does."""
    with np.errstate(over="ignore"):
        single = np.float32(v)
    return float(single) == v and float(str(single)) == v


def pools(dtype, kind):
    """(values for the columns with gaps, values for the one without, values
    past a double's reach or None) of `kind` that `dtype` holds."""
    if kind == "integer":
        lo, hi = integer_limits(dtype)
        every = [v for v in E.INTS + [lo, hi, lo + 1, hi - 1] if lo <= v <= hi]
        exact = [v for v in every if abs(v) <= EXACT]
        past = [v for v in every if abs(v) > EXACT]
        return exact, every, past or None
    if kind == "number":
        values = [v for v in E.FLOATS if not math.isnan(v) and (dtype != "Float32" or single_exactly(v))]
        return values, values, None
    if kind == "mixed":
        values = [v for v in E.INTS if abs(v) <= EXACT] + [v for v in E.FLOATS if not math.isnan(v)]
        return values, values, None
    if kind == "truth":
        return [True, False], [True, False], None
    if kind == "text":
        return TEXTS, TEXTS, None
    dates = [pd.Timestamp(START + dt.timedelta(hours=h)) for h in range(0, 20 * 24, 7)]
    edges = [pd.Timestamp(d) for d in E.DATES if E.NS_RANGE[0] <= d <= E.NS_RANGE[1]]
    return dates, dates + edges, None


def accepted_missing(dtype):
    out = []
    for marker in MISSING:
        try:
            pd.array([marker], dtype=dtype)
        except (TypeError, ValueError):
            continue
        out.append(marker)
    return out


def with_gaps(rng, pool, markers, must=None):
    """Values of `pool` with gaps at GAPS and two rows more; `must` stands in
    one row, so that a column of big numbers holds at least one."""
    gaps = set(GAPS) | set(rng.sample(range(5, 18), 2))
    values = [markers[i % len(markers)] if i in gaps else rng.choice(pool) for i in range(ROWS)]
    if must is not None:
        values[7 if 7 not in gaps else 8] = must
    return values


def build(dtype, values):
    if str(dtype).startswith("datetime64[ns, "):
        return pd.Series(pd.to_datetime([None if pd.isna(v) else v for v in values], utc=True), dtype=dtype)
    return pd.Series(pd.array(values, dtype=dtype))


def frame(label, table=DTYPES):
    """The seeded frame of the dtype `label`."""
    dtype, kind = table[label]
    rng = random.Random(zlib.crc32(label.encode()))
    gapped, every, past = pools(dtype, kind)
    markers = accepted_missing(dtype)
    columns = {
        "k": pd.Series([rng.choice(["a", "b", "c", "Straße", None]) for _ in range(ROWS)], dtype=object),
        "n": pd.Series([rng.randint(-5, 5) for _ in range(ROWS)], dtype="int64"),
        "d": pd.Series([START + dt.timedelta(hours=rng.randint(0, 10 * 24)) for _ in range(ROWS)],
                       dtype="datetime64[ns]"),
        "v": build(dtype, with_gaps(rng, gapped, markers)),
        "w": build(dtype, [rng.choice(every) for _ in range(ROWS)]),
    }
    if past:
        columns["x"] = build(dtype, with_gaps(rng, every, markers, must=rng.choice(past)))
    if kind == "integer":
        columns["e"] = build(dtype, [markers[i % len(markers)] for i in range(ROWS)])
    df = pd.DataFrame(columns)
    for row, source in DUPLICATES.items():
        df.iloc[row] = df.iloc[source]
    return df


def columns_of(df):
    """The columns that hold the frame's values of its dtype."""
    return [c for c in ("v", "w", "x") if c in df]


def kind_of(label, table=DTYPES):
    return table[label][1]


# ------------------------------------------------------------- the twins

def twin_column(s, whole=False):
    """`s` in its NumPy twin, or None where its dtype is NumPy's already.
    With `whole`, whole numbers with gaps are objects even where a double
    holds them exactly: the formula road's reading."""
    dtype = s.dtype
    if isinstance(dtype, np.dtype) or isinstance(dtype, pd.DatetimeTZDtype):
        return None
    values = [None if v is None or v is pd.NA or v is pd.NaT or (isinstance(v, float) and math.isnan(v)) else v
              for v in s.tolist()]
    gaps = None in values
    if isinstance(dtype, pd.CategoricalDtype) or str(dtype).startswith("string"):
        return pd.Series(values, index=s.index, dtype=object, name=s.name)
    if str(dtype).startswith("timestamp["):
        unit = dtype.pyarrow_dtype.unit
        return pd.Series(np.array([np.datetime64("NaT") if v is None else np.datetime64(v.isoformat(), unit)
                                   for v in values], dtype=f"datetime64[{unit}]"), index=s.index, name=s.name)
    if pd.api.types.is_bool_dtype(dtype):
        return pd.Series(values, index=s.index, dtype=object if gaps else bool, name=s.name)
    if pd.api.types.is_integer_dtype(dtype):
        present = [v for v in values if v is not None]
        if not gaps:
            fits = all(v <= np.iinfo(np.int64).max for v in present)
            return pd.Series(np.array(values, dtype=np.int64 if fits else np.uint64), index=s.index, name=s.name)
        if whole or any(abs(v) > EXACT for v in present):
            return pd.Series(values, index=s.index, dtype=object, name=s.name)
    return pd.Series([math.nan if v is None else float(v) for v in values], index=s.index, dtype="float64",
                     name=s.name)


def twin(df, whole=False):
    out = df.copy()
    for c in df:
        column = twin_column(df[c], whole)
        if column is not None:
            out[c] = column
    return out


def has_other_reading(df):
    """Whether a column of whole numbers with gaps reads as objects too."""
    return any(pd.api.types.is_integer_dtype(df[c].dtype) and not isinstance(df[c].dtype, np.dtype)
               and df[c].isna().any() for c in df)


def holds_objects(df):
    """Whether a column holds objects other than texts."""
    return any(df[c].dtype == object and not all(isinstance(v, str) for v in df[c].dropna()) for c in df)


def dask_frame(df):
    """`df` in Dask's partitions; a column of objects other than texts stays
    objects, as a Dask frame of pandas' objects holds them."""
    import dask
    import dask.dataframe as dd

    with dask.config.set({"dataframe.convert-string": not holds_objects(df)}):
        return dd.from_pandas(df, npartitions=1, sort=True).repartition(divisions=DIVISIONS)


def dask_files(folder):
    """A maker of Dask frames as a folder of files gives them: the partitions
    of `dask_frame` written as Parquet files without their labels and read
    back, each partition's labels starting again at 0."""
    written = itertools.count()

    def read(df):
        import dask.dataframe as dd

        parts = dask_frame(df)
        # No file holds objects of mixed kinds: their partitions get the
        # labels a file's read gives them.
        if holds_objects(df):
            return parts.map_partitions(_labels_from_zero, meta=parts._meta).clear_divisions()
        path = str(folder / f"parts-{next(written)}")
        parts.to_parquet(path, write_index=False)
        return dd.read_parquet(path)
    return read


def _labels_from_zero(part):
    return part.reset_index(drop=True)
