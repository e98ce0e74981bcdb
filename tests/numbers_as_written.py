"""Seeded columns of edge numbers, their CSV and JSON text, and the reading
that every road gives back: each value as written, whole numbers beside a gap
as float64 only where a double holds every one of them."""
import itertools
import json
import math

import numpy as np
import pandas as pd

INT64_MIN, INT64_MAX, UINT64_MAX = -2**63, 2**63 - 1, 2**64 - 1
EXACT = 2**53


def edge_columns(rows=300, seed=63):
    """Column name -> list of Python values (None for a gap), with a row number."""
    rng = np.random.default_rng(seed)

    def gaps(values, every=7):
        return [None if i % every == 3 else v for i, v in enumerate(values)]

    def with_edges(values, edges):
        values = list(values)
        for at, edge in zip(rng.choice(rows, len(edges), replace=False), edges):
            values[at] = edge
        return values

    ids = [int(v) for v in rng.integers(INT64_MIN, INT64_MAX, rows, endpoint=True)]
    ids = with_edges(ids, [INT64_MIN, INT64_MAX, EXACT + 1, -EXACT - 1, EXACT, 1234567890123456789])
    unsigned = [int(v) for v in rng.integers(INT64_MAX + 1, UINT64_MAX, rows, dtype=np.uint64, endpoint=True)]
    beyond = [int(v) * 2**40 * (-1) ** int(v) for v in rng.integers(2**30, 2**40, rows)]
    small = [int(v) for v in rng.integers(-EXACT, EXACT, rows, endpoint=True)]
    doubles = [float(v) for v in rng.standard_normal(rows) * 10.0 ** rng.integers(-300, 300, rows)]
    doubles = with_edges(doubles, [5e-324, -5e-324, 2.2250738585072014e-308, 0.0, -0.0, math.inf, -math.inf,
                                   1.7976931348623157e308, 2.6233333333333335, 0.1])
    means = [float(v) for v in rng.random(rows) / 3]
    return {
        "row": list(range(rows)),
        "ids": gaps(ids),
        "unsigned": gaps(unsigned, 11),
        "beyond": gaps(beyond, 5),
        "small": gaps(small),
        "whole": with_edges([int(v) for v in rng.integers(-10**6, 10**6, rows)], [INT64_MIN, INT64_MAX]),
        "doubles": gaps(doubles, 13),
        "means": means,
    }


def _text(value):
    if value is None:
        return ""
    return repr(value) if isinstance(value, float) else str(value)


def csv_text(columns, gaps=("",), row_end=""):
    """The columns as CSV, gaps spelled by turns from `gaps`, each row followed by `row_end`."""
    names = list(columns)
    spellings = itertools.cycle(gaps)

    def cell(value):
        return next(spellings) if value is None else _text(value)

    lines = [",".join(names)]
    lines += [",".join(cell(columns[n][i]) for n in names) + row_end for i in range(len(columns["row"]))]
    return "\n".join(lines) + "\n"


def json_records(columns, names):
    """Records of the named columns (JSON has no infinity: those rows are left out)."""
    records = [{n: columns[n][i] for n in names} for i in range(len(columns["row"]))]
    return json.dumps([r for r in records if not any(isinstance(v, float) and math.isinf(v) for v in r.values())])


def documented(values):
    """The column a reader gives for these values, one a row."""
    present = [v for v in values if v is not None]
    if any(isinstance(v, float) for v in present):
        return pd.Series([np.nan if v is None else v for v in values], dtype="float64")
    gap = len(present) < len(values)
    fits_signed = all(INT64_MIN <= v <= INT64_MAX for v in present)
    fits_unsigned = all(0 <= v <= UINT64_MAX for v in present)
    if gap and all(abs(v) <= EXACT for v in present):
        return pd.Series([np.nan if v is None else float(v) for v in values], dtype="float64")
    if fits_signed:
        return pd.Series(values, dtype="Int64" if gap else "int64")
    if fits_unsigned:
        return pd.Series(values, dtype="UInt64" if gap else "uint64")
    return pd.Series([np.nan if v is None else v for v in values], dtype="object")


def expected_frame(columns, rows=None):
    """The documented reading of the given rows (all by default), numbered from 0."""
    rows = range(len(columns["row"])) if rows is None else rows
    return pd.DataFrame({n: documented([values[r] for r in rows]) for n, values in columns.items()})


def assert_as_written(got, want):
    """Same columns, dtypes and values; doubles to the bit, gaps where the gaps are."""
    assert list(got.columns) == list(want.columns)
    for name in want.columns:
        g, w = got[name], want[name]
        assert g.dtype == w.dtype, (name, g.dtype, w.dtype)
        if w.dtype == "float64":
            gv, wv = g.to_numpy(), w.to_numpy()
            assert np.array_equal(np.isnan(gv), np.isnan(wv)), name
            ok = ~np.isnan(wv)
            assert np.array_equal(gv[ok].view(np.uint64), wv[ok].view(np.uint64)), name
        else:
            gl = [None if pd.isna(v) else v for v in g.tolist()]
            wl = [None if pd.isna(v) else v for v in w.tolist()]
            assert gl == wl, name
            assert all(type(a) is type(b) for a, b in zip(gl, wl)), name
