"""Missing values stay missing: every text function, in both forms and through
the formula step on pandas and Dask, answers a missing text (None, NaN, NaT,
pd.NA) with a missing value; IFNA fills a number column with a number."""
import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest

from halvoracore.steps import Step, StepParam
from halvoracore.tableops import TableopsC
from halvoracore.tableops2 import TableopsC2 as T

X = object()  # where the text argument goes

# Each text function with arguments that give the same answer in both forms.
TEXT_CALLS = [
    ("LEFT", (X, 2)), ("RIGHT", (X, 2)), ("MID", (X, 2, 3)), ("LEN", (X,)), ("SLICE", (X, 0, 4, 2)),
    ("SLICE_REPL", (X, 0, 1, "z")), ("TRIM", (X,)), ("CLEAN", (X,)), ("PROPER", (X,)), ("TITLE", (X,)),
    ("CASEFOLD", (X,)), ("SWAPCASE", (X,)), ("ISALNUM", (X,)), ("ISALPHA", (X,)), ("ISDIGIT", (X,)),
    ("ISSPACE", (X,)), ("ISLOWER", (X,)), ("ISUPPER", (X,)), ("ISTITLE", (X,)), ("ISNUMERIC", (X,)),
    ("ISDECIMAL", (X,)), ("UPPER", (X,)), ("LOWER", (X,)), ("RJUST", (X, 9, "*")), ("LJUST", (X, 9, "*")),
    ("ZFILL", (X, 9)), ("PAD", (X, 9, "left", "*")), ("LTRIM", (X, "N")), ("RTRIM", (X, "A")),
    ("FIND", ("A", X)), ("FIND2", ("A", X)), ("SEARCH", ("a", X)), ("SEARCH2", ("a", X)),
    ("CONTAINS", (X, "A")), ("COUNTT", (X, "A")), ("STARTSWITH", (X, "N")), ("ENDSWITH", (X, "A")),
    ("REPLACE", (X, 1, 1, "")), ("REPLACE2", (X, "N", "")), ("SUBSTITUTE", (X, "N", "")),
    ("SUBSTITUTE2", (X, "N", "")), ("REPT", (X, 2)), ("T", (X,)), ("TEXT", (X,)), ("STR", (X,)),
    ("CODE", (X,)), ("UNICODE", (X,)),
]
MISSING = [None, np.nan, pd.NaT, pd.NA, np.float64("nan"), np.datetime64("NaT")]
TEXTS = ["N101AA", "N7 ", "  ab  cd "]


def _args(args, value):
    return tuple(value if a is X else a for a in args)


def _formula(name, args, column):
    return f"{name}({', '.join(column if a is X else repr(a) for a in args)})"


def _plain(values):
    return [None if pd.isna(v) else v for v in values]


@pytest.mark.parametrize("missing", MISSING, ids=repr)
@pytest.mark.parametrize("name, args", TEXT_CALLS, ids=[c[0] for c in TEXT_CALLS])
def test_row_form_gives_the_missing_value_back(name, args, missing):
    assert getattr(T, f"hlv_{name.lower()}")(*_args(args, missing)) is missing


COLUMN_CALLS = [c for c in TEXT_CALLS if hasattr(T, f"hlv_{c[0].lower()}_fast")]


@pytest.mark.parametrize("dtype", [object, "string"])
@pytest.mark.parametrize("name, args", COLUMN_CALLS, ids=[c[0] for c in COLUMN_CALLS])
def test_column_form_keeps_missing_rows_and_every_other_row(name, args, dtype):
    fast = getattr(T, f"hlv_{name.lower()}_fast")
    missing = [None, np.nan, pd.NaT, pd.NA] if dtype is object else [pd.NA]
    values = TEXTS + missing
    got = fast("PANDAS", len(values), *_args(args, pd.Series(values, dtype=dtype)))
    clean = fast("PANDAS", len(TEXTS), *_args(args, pd.Series(TEXTS, dtype=dtype)))
    assert _plain(got[:len(TEXTS)]) == _plain(clean)
    assert pd.isna(pd.Series(got[len(TEXTS):], dtype=object)).all()
    # A single missing text is a single missing answer.
    assert fast("PANDAS", 3, *_args(args, None)) is None


def _frame():
    return pd.DataFrame({
        "s": pd.Series(["N101AA", None, "N7 ", np.nan, "  ab  cd ", pd.NA], dtype=object),
        "n": [12345.0, np.nan, 7.5, np.nan, -3.0, np.nan],
        "d": pd.to_datetime(["2023-01-02 08:00", None, "2023-12-31 10:30", None, "2024-02-29 12:15", None],
                            format="ISO8601"),
        "c": [65.0, np.nan, 97.0, np.nan, 126.0, np.nan],
    })


def _step(formula, name="out"):
    step = Step()
    step.step_type = "RUN_FORMULA"
    step.step_params = {StepParam.NEW_COLUMN_NAME: name, StepParam.FORMULA_EXPRESSION: formula}
    return step


def _run(df, formula):
    out = TableopsC().run_step(df, _step(formula))["out"]
    return _plain(out.compute() if hasattr(out, "compute") else out)


# Formulas on the text column, and on numbers and dates, which still become
# their text form: every missing row stays missing on both engines, and every
# other row is what the same formula gives on the rows without gaps.
ENGINE_FORMULAS = [_formula(name, args, "col[s]") for name, args in TEXT_CALLS] + [
    "RIGHT(col[n], 2)", "TEXT(col[n])", "STR(col[n])", "LEFT(TEXT(col[n]), 3)", "CODE(col[n])",
    "TEXT(col[d])", "RIGHT(col[d], 5)", "CHAR(col[c])", "UNICHAR(col[c])", "UPPER(CHAR(col[c]))",
    "LEN(TRIM(col[s]))", "CONCAT(LEFT(col[s], 1), '-')",
]


@pytest.mark.parametrize("engine", ["pandas", "dask"])
@pytest.mark.parametrize("formula", ENGINE_FORMULAS)
def test_formula_steps_keep_missing_rows_on_every_engine(engine, formula):
    df = _frame()
    known = [0, 2, 4]
    want = _run(df.iloc[known].reset_index(drop=True), formula)
    frame = dd.from_pandas(df, npartitions=2) if engine == "dask" else df
    got = _run(frame, formula)
    assert [got[i] for i in known] == want
    if not formula.startswith("CONCAT"):
        assert [got[i] for i in (1, 3, 5)] == [None] * 3


def test_the_reported_rows_are_no_longer_nan_texts():
    df = pd.DataFrame({"tailnum": ["N14228", np.nan]})
    for formula in ("RIGHT(col[tailnum], 2)", "REPLACE(col[tailnum], 1, 1, '')", "SUBSTITUTE(col[tailnum], 'N', '')",
                    "CODE(col[tailnum])", "TEXT(col[tailnum])", "STR(col[tailnum])", "TRIM(col[tailnum])",
                    "CLEAN(col[tailnum])"):
        got = _run(df.copy(), formula)
        assert got[1] is None and got[0] not in ("an", "nan", 110), formula


# ----------------------------------------------------------------- IFNA

@pytest.mark.parametrize("column, replacement, values, dtype", [
    (pd.Series([1.5, np.nan, -2.0]), 0, [1.5, 0.0, -2.0], "float64"),
    (pd.Series([1.5, np.nan, -2.0]), 2.5, [1.5, 2.5, -2.0], "float64"),
    (pd.Series([1, 2, 3]), 0, [1, 2, 3], "int64"),
    # Extension dtypes are read as NumPy holds their values.
    (pd.Series([1, None, 3], dtype="Int64"), 0, [1, 0, 3], "float64"),
    (pd.Series([1.5, np.nan]), "none", [1.5, "none"], "object"),
    (pd.Series(["a", None, np.nan]), "x", ["a", "x", "x"], "object"),
    (pd.Series(["a", None, np.nan]), 0, ["a", "0", "0"], "object"),
    (pd.Series(["a", pd.NA], dtype="string"), "x", ["a", "x"], "object"),
    (pd.Series(["a", pd.NA], dtype="string"), 7, ["a", "7"], "object"),
    (pd.Series([1.5, np.nan, np.nan]), pd.Series([9.0, 8.0, 7.0]), [1.5, 8.0, 7.0], "float64"),
])
def test_ifna_column_form_fills_numbers_as_numbers_and_texts_as_texts(column, replacement, values, dtype):
    got = T.hlv_ifna_fast("PANDAS", len(column), column, replacement)
    assert got.tolist() == values and str(got.dtype) == dtype


@pytest.mark.parametrize("value, want", [
    (None, 0), (np.nan, 0), (pd.NA, 0), (pd.NaT, 0), ("", 0), ("a", "a"), (0.0, 0.0), (np.float64(2.5), 2.5),
])
def test_ifna_row_form_replaces_every_missing_kind(value, want):
    assert T.hlv_ifna(value, 0) == want


@pytest.mark.parametrize("engine", ["pandas", "dask"])
def test_ifna_formula_keeps_a_number_column_numeric(engine):
    df = pd.DataFrame({"dep_delay": [3.0, np.nan, -4.0, np.nan]})
    frame = dd.from_pandas(df, npartitions=2) if engine == "dask" else df
    out = TableopsC().run_step(frame, _step("IFNA(col[dep_delay], 0)"))["out"]
    out = out.compute() if engine == "dask" else out
    assert out.dtype == np.float64 and out.tolist() == [3.0, 0.0, -4.0, 0.0] and out.sum() == -1.0
