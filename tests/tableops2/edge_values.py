"""Seeded columns of the values real data holds at its edges, in the dtypes
files and databases give.

A column is drawn for a kind of value (a number, a whole number, a text, a
truth value, a date, a duration, anything) in one of the dtypes that can hold
that kind, and holds only values a column of that dtype can hold: ordinary
values, edge values and, where the dtype has one, its missing value (object
columns mix None, NaN, NaT and pd.NA, as frames put together from several
sources do).  An edge column holds every edge value of its kind in turn and
no missing value.  `numpy_twin` gives the same values in the NumPy dtype that
pandas' own readers give for them."""
import datetime as dt
import math
import random
import string

import numpy as np
import pandas as pd

ROWS = 16
# Half the columns hold no missing value: a column form runs only where a
# column holds values of its own kind.
MISSING_SHARES = (0, 0, 0.1, 0.3)
# The share of values drawn from the edges rather than everyday values.
EDGE_SHARE = 0.7
# The share of argument columns drawn of a kind the parameter does not take.
WRONG_KIND_SHARE = 0.12
INT64_MAX = 2**63 - 1

# No whole number between 10**7 and 10**11: a text repeated that many times
# (a text in a product, drawn as a wrong kind) would fill the memory rather
# than fail at once.  2**21 + 1 and 1234567890123 overflow int64 when cubed
# and squared.
INTS = [0, 1, -1, 2, 3, 7, 12, 31, -45, 100, 2**21 + 1, 1234567890123, 2**53 + 1, 2**62, INT64_MAX, -INT64_MAX,
        -2**63]
FLOATS = [0.0, -0.0, 1.0, 2.0, -3.0, 0.5, -0.5, 2.5, 2.675, 45.465, -89.755, 1.005, 0.1, 3.14159, 1e-300, 1e300,
          -1e300, 1e16, 9007199254740993.0, 65.0, math.inf, -math.inf, math.nan]
# Counts, widths, positions and exponents: whole numbers a text or a power
# may be asked for without building a huge value.
SIZES = [2, 3, 0, 1, -1, -2, 5, 12, 31]
CODE_POINTS = [0, 9, 10, 32, 65, 97, 126, 127, 255, 956, 8364, 128512, 1114111, 1114112, -1, -2]
TEXTS = ["", " ", "a", "abc", "a.b", ".", "*", "x*y", "(", "a(b", "[", "[a]", "\\", "a\\b", "straße",
         "İstanbul", "ǅemal", "日本語", "😀", "  pad ", "12", "-3.5", "1e3", "2021-03-04", "TRUE", "ab, c",
         "Hello World", "N101AA",
         # Far longer than any date.
         "1" * 80]
# Texts a pattern reads otherwise than plain text does.
PATTERNS = [".", "*", "", "(", "[", "\\", "a.b", "x*y", "a\\b", "^", "$", "+"]
DATES = [dt.datetime(*parts) for parts in [
    (2020, 2, 29), (2024, 2, 29, 23, 59, 59), (2021, 1, 31), (2021, 2, 28), (2021, 4, 30, 12), (1999, 12, 31),
    (2000, 1, 1), (1970, 1, 1), (1900, 2, 28), (2021, 3, 4, 10, 30, 15, 123456), (2021, 6, 15, 0, 0, 1),
    (2021, 12, 31, 23, 59, 59, 999999), (1677, 9, 22), (2262, 4, 11), (1600, 2, 29), (2300, 12, 31),
    (1, 1, 1), (9999, 12, 31, 23, 59, 59)]]
DURATIONS = [dt.timedelta(0), dt.timedelta(days=1), dt.timedelta(hours=-1), dt.timedelta(seconds=1.5),
             dt.timedelta(days=36500), dt.timedelta(microseconds=1)]
TIMES = [dt.time(0, 0), dt.time(12, 30), dt.time(23, 59, 59, 999999)]
# What a time stamp in nanoseconds holds.
NS_RANGE = (dt.datetime(1677, 9, 21, 0, 12, 44), dt.datetime(2262, 4, 11, 23, 47, 16))
OBJECT_MISSING = [None, math.nan, pd.NA, pd.NaT]


def ordinary(rng, kind):
    """An everyday value of `kind`."""
    if kind in ("integer", "size", "code"):
        return rng.randint(*{"integer": (-1000, 1000), "size": (0, 9), "code": (32, 500)}[kind])
    if kind in ("number", "exponent"):
        return round(rng.uniform(*{"number": (-1000, 1000), "exponent": (-4, 4)}[kind]), rng.choice([0, 2, 3]))
    if kind == "text":
        return "".join(rng.choice(string.ascii_letters + " ._-") for _ in range(rng.randint(1, 8)))
    if kind == "truth":
        return rng.random() < 0.5
    if kind == "date":
        return dt.datetime(rng.randint(1990, 2030), rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23),
                           rng.randint(0, 59))
    return dt.timedelta(seconds=rng.randint(-10**6, 10**6))


EXPONENTS = SIZES + [0.5, -0.5, 2.5, 1000.0, -1000.0, math.inf, math.nan]
EDGES = {"integer": INTS, "size": SIZES, "code": CODE_POINTS, "number": FLOATS + INTS, "exponent": EXPONENTS,
         "text": TEXTS, "truth": [True, False], "date": DATES, "duration": DURATIONS}
WHOLE = ("integer", "size", "code")
NUMBERS = WHOLE + ("number", "exponent")


def draw(rng, kind, fits=lambda v: True):
    """A value of `kind` that `fits`: an edge value or an ordinary one."""
    while True:
        v = rng.choice(EDGES[kind]) if rng.random() < EDGE_SHARE else ordinary(rng, kind)
        if fits(v):
            return v


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def int_of(bits):
    return lambda v: is_int(v) and -2**(bits - 1) <= v < 2**(bits - 1)


def as_float(kind, fits=lambda v: True):
    """Floats of `kind` that `fits`: whole numbers stay whole (pandas' reading of integers with gaps)."""
    return lambda rng: float(draw(rng, kind, lambda v: (abs(v) <= 2**60 if is_int(v) else True) and fits(v)))


def not_nan(v):
    return not (isinstance(v, float) and math.isnan(v))


def only(kind, fits):
    return lambda rng: draw(rng, kind, fits)


def mixed(rng):
    kind = rng.choice(["integer", "number", "text", "truth", "date", "duration"])
    return rng.choice(TIMES) if rng.random() < 0.1 else draw(rng, kind)


def driver_date(rng):
    """A date as database drivers hand it over: a date-time, a time stamp, or a day."""
    d = draw(rng, "date")
    if NS_RANGE[0] <= d <= NS_RANGE[1] and rng.random() < 0.4:
        return pd.Timestamp(d)
    return d.date() if rng.random() < 0.25 else d


# dtype label: (the dtype a column is built with, a value of its kind, the
# missing value, or None where the dtype holds none).  "object" labels say
# what they hold, as a database driver hands such columns over.
def number_specs(kind):
    ints = "integer" if kind == "number" else kind
    out = {
        "int64": ("int64", only(ints, int_of(64)), None),
        "Int64": ("Int64", only(ints, int_of(64)), pd.NA),
        "int32[pyarrow]": ("int32[pyarrow]", only(ints, int_of(32)), pd.NA),
        "float64": ("float64", as_float(kind), math.nan),
        "object numbers": (object, only(kind, lambda v: True), "mixed"),
    }
    if kind in WHOLE:
        out["category"] = ("category", only(kind, int_of(32)), math.nan)
        return out
    out.update({
        "float32": ("float32", as_float(kind, lambda v: abs(v) < 3e38 or not math.isfinite(v)), math.nan),
        "Float64": ("Float64", as_float(kind, not_nan), pd.NA),
        "double[pyarrow]": ("double[pyarrow]", as_float(kind, not_nan), pd.NA),
    })
    return out


SPECS = {
    **{kind: number_specs(kind) for kind in NUMBERS},
    "truth": {"bool": ("bool", only("truth", bool), None), "boolean": ("boolean", only("truth", bool), pd.NA),
              "object truths": (object, only("truth", bool), "mixed")},
    "text": {"object texts": (object, only("text", str), "mixed"),
             "string[python]": ("string[python]", only("text", str), pd.NA),
             "string[pyarrow]": ("string[pyarrow]", only("text", str), pd.NA),
             "category": ("category", only("text", str), math.nan)},
    "date": {f"datetime64[{unit}]": (f"datetime64[{unit}]", only("date", lambda d: unit != "ns" or
                                                               NS_RANGE[0] <= d <= NS_RANGE[1]), pd.NaT)
             for unit in ("s", "ms", "us", "ns")} | {
        "datetime64[ns, UTC]": ("datetime64[ns, UTC]", only("date", lambda d: NS_RANGE[0] <= d <= NS_RANGE[1]),
                                pd.NaT),
        "timestamp[us][pyarrow]": ("timestamp[us][pyarrow]", only("date", lambda d: True), pd.NA),
        "object dates": (object, driver_date, "mixed")},
    "duration": {"timedelta64[ns]": ("timedelta64[ns]", only("duration", lambda d: True), pd.NaT)},
}
SPECS["mix"] = {"object mix": (object, mixed, "mixed")}
# What an argument of any kind is drawn as: a kind, then one of its dtypes.
ANY_KINDS = ("number", "text", "truth", "date", "duration", "mix")


def build(dtype, values):
    if str(dtype).startswith("datetime64[ns, "):
        return pd.Series(pd.to_datetime(values, utc=True), dtype=dtype)
    if str(dtype).startswith("datetime64"):
        unit = str(dtype)[11:-1]
        return pd.Series(np.array([np.datetime64("NaT") if v is pd.NaT else np.datetime64(v, unit) for v in values],
                                  dtype=dtype))
    if dtype == "float32":
        return pd.Series(np.array(values, dtype=np.float32))
    if dtype == "timestamp[us][pyarrow]":
        return pd.Series(pd.array(values, dtype=dtype))
    return pd.Series(values, dtype=dtype)


def wrong_kind(rng, kind):
    """A kind of value other than `kind`; never a number for a number."""
    return rng.choice([k for k in ("number", "text", "truth", "date", "duration")
                       if k != kind and not (kind in NUMBERS and k == "number")])


EXTENSION_DTYPES = ("Int64", "int32[pyarrow]", "Float64", "double[pyarrow]", "boolean", "string[python]",
                    "string[pyarrow]", "timestamp[us][pyarrow]", "category")


def column(rng, kind, extension=False):
    """(dtype label, a column of ROWS values of `kind`), in an extension
    dtype when asked and `kind` has one."""
    if kind == "any":
        kind = rng.choice(ANY_KINDS)
    labels = list(SPECS[kind])
    if extension:
        labels = [label for label in labels if SPECS[kind][label][0] in EXTENSION_DTYPES] or labels
    label = rng.choice(labels)
    dtype, value, missing = SPECS[kind][label]
    values = []
    share = rng.choice(MISSING_SHARES)
    for _ in range(ROWS):
        if missing is not None and rng.random() < share:
            values.append(rng.choice(OBJECT_MISSING) if isinstance(missing, str) else missing)
        else:
            values.append(value(rng))
    return label, build(dtype, values)


# The dtypes of an edge frame, plain and in extension dtypes.
EDGE_DTYPES = {"integer": ("int64", "Int64"), "size": ("int64", "Int64"), "code": ("int64", "Int64"),
               "number": ("float64", "Float64"), "exponent": ("float64", "Float64"),
               "text": ("object", "string[pyarrow]"), "truth": ("bool", "boolean"),
               "date": ("datetime64[us]", "timestamp[us][pyarrow]"), "duration": ("timedelta64[ns]",) * 2,
               "mix": ("object", "object")}


def edge_column(kind, offset, pattern=False, extension=False):
    """(dtype label, a column of the edge values of `kind` in turn from
    `offset`, with no missing value), texts a pattern reads otherwise where
    `pattern`.  Anything is a turn of every kind."""
    kind = "mix" if kind == "any" else kind
    dtype = EDGE_DTYPES[kind][extension]
    if kind == "mix":
        pool = [v for group in zip(*(EDGES[k] for k in ("number", "text", "truth", "date", "duration")))
                for v in group]
    else:
        pool = PATTERNS if pattern and kind == "text" else EDGES[kind]
    if dtype in ("int64", "Int64"):
        pool = [v for v in pool if int_of(64)(v)]
    elif dtype in ("float64", "Float64"):
        pool = [float(v) for v in pool]
    values = [pool[(offset + r) % len(pool)] for r in range(ROWS)]
    return f"edges {dtype}", build(dtype, values)


def numpy_twin(s):
    """The same values in the NumPy dtype pandas' readers give them, or None
    where `s` already has one."""
    dtype = s.dtype
    values = [None if pd.isna(v) else v for v in s.tolist()]
    if isinstance(dtype, pd.CategoricalDtype):
        if dtype.categories.dtype.kind in "iu":
            return numpy_twin(pd.Series(values, dtype="Int64"))
        return pd.Series(values, dtype=object)
    name = str(dtype)
    gaps = None in values
    if name in ("Int64", "int32[pyarrow]", "Int32"):
        if not gaps:
            return pd.Series(values, dtype="int64")
        return pd.Series(values, dtype=object)
    if name in ("Float64", "double[pyarrow]"):
        return pd.Series([math.nan if v is None else v for v in values], dtype="float64")
    if name == "boolean":
        return pd.Series(values, dtype=bool if not gaps else object)
    if name.startswith("string"):
        return pd.Series(values, dtype=object)
    if name.startswith("timestamp["):
        return s.astype(f"datetime64[{dtype.pyarrow_dtype.unit}]")
    return None


def literal(rng, kind, turn=None):
    """A constant of `kind` as a formula writes it, or None where a formula
    has no literal for the value drawn: the `turn`th edge value (a pattern
    for a text) where a turn is given."""
    if kind in ("date", "duration", "any"):
        kind = rng.choice(["number", "text", "truth"]) if kind == "any" else kind
        if kind in ("date", "duration"):
            return None
    patterns = kind == "text" and (turn is not None or rng.random() < 0.5)
    if turn is not None:
        pool = PATTERNS if patterns else EDGES[kind]
        v = pool[turn % len(pool)]
    else:
        v = rng.choice(PATTERNS) if patterns else draw(rng, kind)
    if isinstance(v, float) and not math.isfinite(v):
        return None
    return repr(v)
