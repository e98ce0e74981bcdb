"""Missing values stay missing: every formula function, in both forms, as a
constant, as a column and row by row through the formula step, answers a
missing value (None, NaN, NaT, pd.NA) with a missing value, unless it is made
to test, replace or skip missing values; the empty text is a text."""
import math

import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest

from halvoracore.steps import Step, StepParam
from halvoracore.tableops import TableopsC
from halvoracore.tableops2 import TableopsC2 as T
from tests.tableops2.test_one_reading import ORDINARY, frame, reading, required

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
def test_row_form_gives_a_missing_value_back(name, args, missing):
    assert _plain([getattr(T, f"hlv_{name.lower()}")(*_args(args, missing))]) == [None]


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
    assert _plain([fast("PANDAS", 3, *_args(args, None))]) == [None]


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
    (pd.Series([1, None, 3], dtype="Int64"), 0, [1, 0, 3], "int64"),
    (pd.Series([1.5, np.nan]), "none", [1.5, "none"], "object"),
    (pd.Series(["a", None, np.nan]), "x", ["a", "x", "x"], "object"),
    (pd.Series(["a", None, np.nan]), 0, ["a", 0, 0], "object"),
    (pd.Series(["a", pd.NA], dtype="string"), "x", ["a", "x"], "object"),
    (pd.Series(["a", pd.NA], dtype="string"), 7, ["a", 7], "object"),
    (pd.Series([1.5, np.nan, np.nan]), pd.Series([9.0, 8.0, 7.0]), [1.5, 8.0, 7.0], "float64"),
])
def test_ifna_column_form_fills_the_replacement_as_the_row_form_gives_it(column, replacement, values, dtype):
    got = T.hlv_ifna_fast("PANDAS", len(column), column, replacement)
    assert got.tolist() == values and str(got.dtype) == dtype


@pytest.mark.parametrize("value, want", [
    (None, 0), (np.nan, 0), (pd.NA, 0), (pd.NaT, 0), ("", ""), ("a", "a"), (0.0, 0.0), (np.float64(2.5), 2.5),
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


# ------------------------------------------------ every function, every road

# kind of missing value: the frame's column of it, and the value itself
MISSING_KINDS = {
    "none": ("m_none", None),
    "nan": ("m_nan", np.nan),
    "nat": ("m_nat", pd.NaT),
    "na": ("m_na", pd.NA),
}
# The ordinary value of a declared type, as a value rather than formula text.
ORDINARY_VALUES = {"2": 2, "2.5": 2.5, "'hello'": "hello", "True": True, "DATE(2021, 3, 4)": pd.Timestamp("2021-03-04")}

# The functions that read missing values themselves (tested below, or by the
# comparisons' and the statistics' own tests).
OWN_READING = {"ISBLANK", "ISERR", "ISERROR", "ISLOGICAL", "ISNUMBER", "ISTEXT", "ISNONTEXT", "TYPE", "IFNA",
               "REPLACE_EMPTY_NUM", "IF", "NANSUM", "NANPROD", "MAX", "MIN", "MAXA", "MINA", "TEXTJOIN", "TEXTJOIN2",
               "TEXTCONCAT", "CONCAT", "CONCATENATE", "IS_EQUAL", "IS_UNEQUAL", "IS_LT_OR_EQ", "IS_GT_OR_EQ",
               "IS_GREATER_THAN", "IS_LESS_THAN", "IS_NTH_ELEMENT", "STDEV_S", "AVERAGEA", "STDEVA", "STDEV_P",
               "STDEVPA", "VARA", "VARPA"}


def missing_frame():
    rows = len(frame())
    return frame().assign(
        m_none=pd.Series([None] * rows, dtype=object), m_nan=[np.nan] * rows,
        m_nat=pd.Series([pd.NaT] * rows, dtype="datetime64[ns]"), m_na=pd.Series([pd.NA] * rows, dtype=object))


def stepped(text):
    try:
        out = TableopsC().run_step(missing_frame(), _step(text))["out"]
    except Exception as e:  # noqa: BLE001 - the error is the answer here
        return ("error", type(e).__name__, str(e))
    return ("values", [reading(v) for v in out])


def called(fn, *args):
    try:
        got = fn(*args)
    except Exception as e:  # noqa: BLE001 - the error is the answer here
        return ("error", type(e).__name__, str(e))
    return ("values", [reading(v) for v in (got if isinstance(got, pd.Series) else [got])])


def missing_cases():
    for row in T.arr_fn:
        params = required(row)
        if row[1] in OWN_READING or not params:
            continue
        for i in range(len(params)):
            for kind in MISSING_KINDS:
                yield pytest.param(row[1], params, row[7], i, kind, id=f"{row[1]}-{i}-{kind}")


def with_missing(params, i, value, text):
    """The arguments with the i-th one `value`, the others ordinary (formula
    text or values); a repeatable argument is given twice, the varied one first."""
    args = [ORDINARY[p[1]] for p in params]
    if params[-1][0].startswith("*"):
        args.append(args[-1])
    if not text:
        args = [ORDINARY_VALUES[a] for a in args]
    args[i] = value
    return args


def is_missing_answer(value, returns):
    """NaN for a number, NaT for a date, None for a text or a truth value."""
    if returns in ("Integer", "Decimal", "Integer, Decimal", "Integer, Decimal, Boolean", "Integer, Decimal, Text"):
        return isinstance(value, float) and math.isnan(value)
    return value is (pd.NaT if returns == "DateTime" else None)


@pytest.mark.parametrize("name, params, returns, i, kind", list(missing_cases()))
def test_a_missing_argument_answers_missing_on_every_road(name, params, returns, i, kind):
    column, value = MISSING_KINDS[kind]
    stem = "hlv_" + name.lower().replace(".", "_")
    all_missing = ("values", [("missing",)] * len(frame()))
    call = ", ".join(with_missing(params, i, f"col[{column}]", text=True))
    assert stepped(f"{name}({call})") == all_missing, "column road"
    assert stepped(f"IF(ISERR(), 0, {name}({call}))") == all_missing, "row road"
    assert stepped(f"{name}({', '.join(with_missing(params, i, 'NA()', text=True))})") == all_missing, "NA() constant"
    single = with_missing(params, i, value, text=False)
    assert is_missing_answer(getattr(T, stem)(*single), returns), "row form"
    if hasattr(T, stem + "_fast"):
        got = called(getattr(T, stem + "_fast"), "PANDAS", 2, *single)
        assert got[0] == "values" and set(got[1]) == {("missing",)}, "column form of single values"


# The functions made for missing values: every kind of missing value gives
# their own answer, the same on every road.
OWN_CALLS = [
    ("ISBLANK", (X,), True), ("ISNUMBER", (X,), False), ("ISTEXT", (X,), False), ("ISNONTEXT", (X,), True),
    ("ISLOGICAL", (X,), False), ("ISERR", (X,), False), ("ISERROR", (X,), False), ("IFNA", (X, "z"), "z"),
    ("REPLACE_EMPTY_NUM", (X, 0), 0), ("NANSUM", (X, 2), 2), ("NANPROD", (X, 2), 2),
    ("MAX", (X, 2), 2), ("MIN", (X, 2), 2), ("MAXA", (X, 2), 2), ("MINA", (X, 2), 0),
    ("STDEV_S", (X, 1, 2, 3), 1.0), ("AVERAGEA", (X, 2), 1.0),
    ("TEXTJOIN", ("-", True, X, "a"), "a"), ("TEXTJOIN2", (X, "a"), "a"), ("TEXTCONCAT", (X, "a"), "a"),
    ("CONCAT", (X, "a"), "a"), ("CONCATENATE", (X, "a"), "a"),
]


@pytest.mark.parametrize("kind", MISSING_KINDS)
@pytest.mark.parametrize("name, args, want", OWN_CALLS, ids=[f"{c[0]}-{c[2]}" for c in OWN_CALLS])
def test_functions_made_for_missing_values_give_their_own_answer(name, args, want, kind):
    column, value = MISSING_KINDS[kind]
    want_rows = ("values", [reading(want)] * len(frame()))
    assert stepped(_formula(name, args, f"col[{column}]")) == want_rows, "column road"
    assert stepped(f"IF(ISERR(), 0, {_formula(name, args, f'col[{column}]')})") == want_rows, "row road"
    assert called(getattr(T, f"hlv_{name.lower()}"), *_args(args, value)) == ("values", [reading(want)]), "row form"


# Rows with and without missing values in one column: the missing rows answer
# missing and the others what they would alone, column-wise and row by row.
# The column forms here made up values before: NumPy's truth of NaN, an
# integer cast of NaN, NaN's remainder, a step function's value for it.
MIXED_ROWS = {
    "truths": pd.Series([True, None, False], dtype=object),
    "truth_numbers": pd.Series([1.0, np.nan, 0.0]),
    "numbers": pd.Series([4.0, np.nan, -2.7]),
    "texts": pd.Series(["1.5", None, "-2"], dtype=object),
    "words": pd.Series(["a", None, "b"], dtype=object),
    "dates": pd.Series(pd.to_datetime(["2024-02-29", None, "2023-01-01"])),
}
MIXED = [
    ("AND(col[c], True)", "truths"), ("OR(col[c], False)", "truths"), ("XOR(col[c], False)", "truths"),
    ("NOT(col[c])", "truths"), ("AND(col[c], True)", "truth_numbers"), ("OR(col[c], False)", "truth_numbers"),
    ("XOR(col[c], True)", "truth_numbers"), ("NOT(col[c])", "truth_numbers"), ("AND(True, col[c], True)", "truth_numbers"),
    ("INT2(col[c])", "numbers"), ("ISEVEN(col[c])", "numbers"), ("ISODD(col[c])", "numbers"),
    ("HEAVISIDE(-6, col[c])", "numbers"), ("HEAVISIDE(col[c], 0.5)", "numbers"), ("SIGN(col[c])", "numbers"),
    ("POWER(col[c], 0)", "numbers"), ("FLOAT(col[c])", "texts"), ("VALUE(col[c])", "texts"),
    ("EXACT(col[c], 'a')", "words"), ("EXACT(col[c], NA())", "words"), ("IS_LEAP_YEAR(col[c])", "dates"), ("EDATE_D(col[c], 2)", "dates"),
]


@pytest.mark.parametrize("text, column", MIXED)
def test_missing_rows_answer_missing_and_the_others_as_alone(text, column):
    df = pd.DataFrame({"c": MIXED_ROWS[column]})
    columns = TableopsC().run_step(df.copy(), _step(text))["out"].tolist()
    rows = TableopsC().run_step(df.copy(), _step(f"IF(ISERR(), 0, {text})"))["out"].tolist()
    alone = [TableopsC().run_step(df.iloc[[i]].copy(), _step(text))["out"].tolist()[0] for i in (0, 2)]
    assert [reading(v) for v in columns] == [reading(v) for v in rows]
    if df["c"].dtype != object:  # Dask reads an object column as texts
        on_dask = TableopsC().run_step(dd.from_pandas(df, npartitions=2), _step(text))["out"].compute().tolist()
        assert [reading(v) for v in on_dask] == [reading(v) for v in columns]
    assert reading(columns[1]) == ("missing",)
    assert [reading(columns[i]) for i in (0, 2)] == [reading(v) for v in alone]


def test_a_missing_number_keeps_the_formula_off_the_column_road_failing():
    df = pd.DataFrame({"a": pd.Series([4.0, None, 9.0], dtype=object)})
    assert _plain(TableopsC().run_step(df, _step("SQRT(col[a]) + N(0)"))["out"]) == [2.0, None, 3.0]


# ---------------------------------------------------- the empty text is a text

@pytest.mark.parametrize("text, want", [
    ("ISBLANK(col[s])", [False, True, False]),
    ("IFNA(col[s], 'z')", ["", "z", "a"]),
    ("ISBLANK('')", [False] * 3),
    ("IFNA('', 'z')", [""] * 3),
])
def test_the_empty_text_is_no_missing_value_in_any_form(text, want):
    df = pd.DataFrame({"s": pd.Series(["", None, "a"], dtype=object)})
    assert TableopsC().run_step(df.copy(), _step(text))["out"].tolist() == want
    assert TableopsC().run_step(df.copy(), _step(f"IF(ISERR(), 0, {text})"))["out"].tolist() == want


def test_isblank_and_ifna_forms_read_the_empty_text_alike():
    assert T.hlv_isblank("") is False and T.hlv_ifna("", "z") == ""
    assert T.hlv_isblank_fast("PANDAS", 1, "") is False and T.hlv_ifna_fast("PANDAS", 1, "", "z").tolist() == [""]


@pytest.mark.parametrize("column, want", [
    (pd.Series([np.inf, np.nan, -np.inf, 1.5]), [np.inf, 0.0, -np.inf, 1.5]),
    (pd.Series([None, pd.NA, 2, np.nan], dtype=object), [0, 0, 2, 0]),
    (pd.Series([3, 4]), [3, 4]),
])
def test_replace_empty_num_replaces_every_missing_value_and_keeps_infinities(column, want):
    df = pd.DataFrame({"x": column})
    for text in ("REPLACE_EMPTY_NUM(col[x], 0)", "IF(ISERR(), 0, REPLACE_EMPTY_NUM(col[x], 0))"):
        assert TableopsC().run_step(df.copy(), _step(text))["out"].tolist() == want, text
    assert T.hlv_replace_empty_num_fast("PANDAS", 2, np.array([np.inf, np.nan]), 0).tolist() == [np.inf, 0.0]
    assert [T.hlv_replace_empty_num(v, 0) for v in (np.inf, np.nan, None, pd.NA)] == [np.inf, 0, 0, 0]
