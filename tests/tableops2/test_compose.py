"""Column forms compose: what any column form returns is a value the column
forms that take its kind accept, as they accept a frame's own column of the
same values (a formula nests column forms freely)."""
import warnings

import numpy as np
import pandas as pd
import pytest

from halvoracore.tableops2 import TableopsC2 as T

X = object()  # where the column or the nested result goes

# Every column form, with the kind of value it takes where X stands and
# ordinary single values for its other arguments.
ONE_NUMBER = ["ABS", "ACOS", "ASIN", "ATAN", "COS", "COT", "ACOT", "DEGREES", "INT", "INT2", "LOG2", "LOG10",
              "RADIANS", "AROUND", "SINH", "COSH", "TANH", "ARCSINH", "ARCCOSH", "ARCTANH", "SIN", "SIGN", "SQRT",
              "TAN", "SQRTPI", "CEILING2", "FLOOR2", "EXP", "LN", "ISEVEN", "ISODD", "CBRT", "SQUARE", "NEGATIVE",
              "FIX", "CHAR", "UNICHAR"]
TWO_NUMBERS = ["MOD", "POWER", "ROUND", "TRUNC", "QUOTIENT", "SUBTRACT", "MULTIPLY", "DIVIDE", "GCD", "LCM", "ADD",
               "REMAINDER", "HYPOT", "HEAVISIDE", "IS_NTH_ELEMENT", "IS_EQUAL", "IS_UNEQUAL", "IS_LT_OR_EQ",
               "IS_GT_OR_EQ", "IS_GREATER_THAN", "IS_LESS_THAN", "SUM", "NANSUM", "PRODUCT", "NANPROD",
               "REPLACE_EMPTY_NUM", "LOG"]
ONE_TEXT = ["LEN", "TRIM", "PROPER", "TITLE", "CASEFOLD", "SWAPCASE", "ISALNUM", "ISALPHA", "ISDIGIT", "ISSPACE",
            "ISLOWER", "ISUPPER", "ISTITLE", "ISNUMERIC", "ISDECIMAL", "UPPER", "LOWER"]
ONE_DATE = ["YEAR", "MONTH", "DAY", "DAYS_IN_MONTH", "DAY_OF_YEAR", "DAY_OF_WEEK", "WEEK_OF_YEAR", "HOUR", "MINUTE",
            "SECOND", "IS_LEAP_YEAR", "MONTH_NAME", "DAY_NAME", "MILLISECOND"]
ANY = ["TEXT", "STR", "ISBLANK", "ISNUMBER", "ISLOGICAL", "VALUE", "FLOAT"]

FORMS = {name: ("number", (X,)) for name in ONE_NUMBER}
FORMS.update({name: ("number", (X, 2)) for name in TWO_NUMBERS})
FORMS.update({name: ("text", (X,)) for name in ONE_TEXT})
FORMS.update({name: ("date", (X,)) for name in ONE_DATE})
FORMS.update({name: ("any", (X,)) for name in ANY})
FORMS.update({
    "LEFT": ("text", (X, 2)), "MID": ("text", (X, 2, 3)), "FIND": ("text", ("a", X)), "FIND2": ("text", ("a", X)),
    "SEARCH": ("text", ("a", X)), "SEARCH2": ("text", ("a", X)), "EXACT": ("any", (X, "ab")),
    "REPT": ("text", (X, 2)), "TEXTJOIN2": ("any", (X, "-")), "TEXTCONCAT": ("any", (X, "-")),
    "CONCAT": ("any", (X, "-")), "CONCATENATE": ("any", ("-", X)), "REPLACE2": ("text", (X, "a", "b")),
    "SUBSTITUTE2": ("text", (X, "a", "b")), "RJUST": ("text", (X, 6, "*")), "LJUST": ("text", (X, 6, "*")),
    "ZFILL": ("text", (X, 6)), "SLICE": ("text", (X, 0, 3, 1)), "SLICE_REPL": ("text", (X, 0, 1, "z")),
    "PAD": ("text", (X, 6, "both", "*")), "CONTAINS": ("text", (X, "a")), "COUNTT": ("text", (X, "a")),
    "STARTSWITH": ("text", (X, "a")), "ENDSWITH": ("text", (X, "a")), "LTRIM": ("text", (X, "a")),
    "RTRIM": ("text", (X, "a")),
    "IF": ("bool", (X, 1, 0)), "AND": ("bool", (X, True)), "OR": ("bool", (X, False)), "XOR": ("bool", (X, True)),
    "NOT": ("bool", (X,)), "IFNA": ("any", (X, 0)),
    "DATE": ("number", (X, 1, 1)), "TIME": ("number", (X, 0, 0)), "EDATE_M": ("date", (X, 1)),
    "EDATE_Y": ("date", (X, 1)), "EDATE_D": ("date", (X, 1)), "DAYS": ("date", (X, pd.Timestamp("2020-01-01"))),
    "PI": (None, ()), "CREATE_INDICES": (None, ()), "NA": (None, ()), "TRUE": (None, ()), "FALSE": (None, ()),
    "NOW": (None, ()), "TODAY": (None, ()),
})
# TIME's minute and DATE's month take a nested number as well.
EXTRA_CONSUMERS = [("TIME", ("number", (0, X, 0))), ("DATE", ("number", (2020, X, 1))),
                   ("EDATE_M", ("number", (pd.Timestamp("2020-01-31"), X)))]

COLUMNS = {
    "number": pd.Series([0.5, 1.25, 2.0, 7.75]),
    "text": pd.Series(["N101AA", "ab cd", "x", "Zz9"]),
    "bool": pd.Series([True, False, True, False]),
    "date": pd.Series(pd.to_datetime(["2023-01-02", "2023-12-31 10:30", "2024-02-29", "2000-01-01 23:59:58"],
                                     format="ISO8601")),
}
SINGLES = {"number": 7.75, "text": "ab cd", "bool": True, "date": pd.Timestamp("2024-02-29 10:30")}
ROWS = 4


def _call(name, args, value):
    fast = getattr(T, f"hlv_{name.lower()}_fast")
    return fast("PANDAS", ROWS, *(value if a is X else a for a in args))


def _outcome(name, args, value):
    """The result, or the type of the error the call raised."""
    try:
        with warnings.catch_warnings(), np.errstate(all="ignore"):
            warnings.simplefilter("ignore")
            return _call(name, args, value)
    except Exception as error:  # noqa: BLE001 - the test compares outcomes, any error included
        return type(error)


def _as_frame_value(value):
    """What a frame would hand over for the same values: its own column, or a
    plain single value."""
    if isinstance(value, np.ndarray) and value.ndim == 1:
        return pd.Series(value)
    if isinstance(value, (np.ndarray, np.generic)) and value.ndim == 0 and value.dtype.kind not in "Mm":
        return value.item()
    return value


def _kind(value):
    dtype = getattr(value, "dtype", None)
    if dtype is None:
        if isinstance(value, bool):
            return "bool"
        if isinstance(value, (int, float)):
            return "number"
        if isinstance(value, str):
            return "text"
        return "date" if isinstance(value, pd.Timestamp) else None
    if getattr(value, "ndim", 1) > 1 or len(np.shape(value)) > 1:
        return None
    kind = dtype.kind
    if kind == "b":
        return "bool"
    if kind in "iuf":
        return "number"
    if kind == "M":
        return "date"
    if kind in "OU" or str(dtype) == "string":
        values = [v for v in np.ravel(np.asarray(value, dtype=object)) if not pd.isna(v)]
        return "text" if values and all(isinstance(v, str) for v in values) else None
    return None


def _same_value(x, y):
    if isinstance(x, (list, tuple)) or isinstance(y, (list, tuple)):
        return x == y
    # Every missing value is one (pd.NA has no truth to compare by).
    if pd.isna(x) or pd.isna(y):
        return pd.isna(x) and pd.isna(y)
    return x == y


def _same(a, b):
    if isinstance(a, type) or isinstance(b, type):
        return a is b
    a_values = np.ravel(np.asarray(a, dtype=object)).tolist()
    b_values = np.ravel(np.asarray(b, dtype=object)).tolist()
    return len(a_values) == len(b_values) and all(_same_value(x, y) for x, y in zip(a_values, b_values))


def _produced():
    """(producer id, result) of every column form on a column and on a
    single value of its kind."""
    out = []
    for name, (kind, args) in sorted(FORMS.items()):
        sources = {"column": None, "single": None} if kind is None else {
            "column": COLUMNS["number" if kind == "any" else kind],
            "single": SINGLES["number" if kind == "any" else kind]}
        for source, value in sources.items():
            result = _outcome(name, args, value)
            if not isinstance(result, type):
                out.append((f"{name}-{source}", result))
            if kind is None:
                break
    return out


PRODUCED = _produced()
CONSUMERS = [(name, spec) for name, spec in sorted(FORMS.items()) if spec[0] is not None] + EXTRA_CONSUMERS


@pytest.mark.parametrize("result", [r for _, r in PRODUCED], ids=[i for i, _ in PRODUCED])
def test_a_result_feeds_every_form_that_takes_its_kind(result):
    kind = _kind(result)
    if kind is None:
        pytest.skip("a result no form takes as a column")
    fed = 0
    for name, (takes, args) in CONSUMERS:
        if takes not in (kind, "any"):
            continue
        want = _outcome(name, args, _as_frame_value(result))
        got = _outcome(name, args, result)
        assert _same(got, want), (name, got, want)
        fed += 1
    assert fed


@pytest.mark.parametrize("name", sorted(n for n, (k, _) in FORMS.items() if k is not None))
def test_a_column_form_of_a_column_answers_with_a_column(name):
    kind, args = FORMS[name]
    result = _outcome(name, args, COLUMNS["number" if kind == "any" else kind])
    if isinstance(result, type):
        pytest.skip("the form refuses this column")
    assert not isinstance(result, np.ndarray), type(result)


@pytest.mark.parametrize("name, args, column", [
    ("INT", (X,), COLUMNS["number"]), ("IF", (X, "a", "b"), COLUMNS["bool"]), ("STR", (X,), COLUMNS["number"]),
    ("TRIM", (X,), COLUMNS["text"]), ("CHAR", (X,), pd.Series([65, 66, 67, 68])), ("SUM", (X, 1), COLUMNS["number"]),
])
def test_an_array_answer_goes_back_on_the_columns_index(name, args, column):
    got = _call(name, args, column.set_axis([10, 11, 12, 13]).rename("c"))
    assert isinstance(got, pd.Series) and list(got.index) == [10, 11, 12, 13] and got.name == "c"


@pytest.mark.parametrize("formula, want", [
    ("TIME(INT(col[sched_dep_time] / 100), MOD(col[sched_dep_time], 100), 0)",
     ["2000-01-01 05:15:00", "2000-01-01 23:59:00"]),
    ("TIME(INT(col[hour]), 0, 0)", ["2000-01-01 05:00:00", "2000-01-01 23:00:00"]),
    ("LEFT(STR(col[hour]), 2)", ["5.", "23"]),
    ("UPPER(TRIM(IF(col[hour] > 6, ' late ', ' early ')))", ["EARLY", "LATE"]),
    ("LEN(CHAR(INT(col[hour]) + 60))", [1, 1]),
    ("LEFT(STR(2020), 2)", ["20", "20"]),
])
def test_the_reported_compositions_run_as_formulas(formula, want):
    from halvoracore.steps import Step, StepParam
    from halvoracore.tableops import TableopsC

    df = pd.DataFrame({"sched_dep_time": [515, 2359], "hour": [5.5, 23.0]}, index=[7, 9])
    step = Step()
    step.step_type = "RUN_FORMULA"
    step.step_params = {StepParam.NEW_COLUMN_NAME: "out", StepParam.FORMULA_EXPRESSION: formula}
    out = TableopsC().run_step(df, step)["out"]
    got = [str(v) if isinstance(v, pd.Timestamp) else v for v in out]
    assert got == want and list(out.index) == [7, 9]
