"""One formula, one answer: every function with a column form gives the same
value and type, or the same error, whether its arguments are constants of the
formula, columns of the frame holding those values on every row, or the row
form runs it.

Each case varies one required argument over five kinds of value, with the
other required arguments held at an ordinary value of their declared type."""
import datetime as dt
import math

import numpy as np
import pandas as pd
import pytest
from freezegun import freeze_time

from halvoracore.tableops2 import TableopsC2 as T
from tests.formula_steps import formula_values

ROWS = 2

# kind: (constant in a formula, the frame's column of it, the value it holds)
KINDS = {
    "number": ("3", "n", 3),
    "decimal": ("2.5", "x", 2.5),
    "text": ("'hello'", "s", "hello"),
    "date": ("DATE(2021, 3, 4)", "d", pd.Timestamp("2021-03-04")),
    "truth": ("True", "b", True),
}

# The ordinary value of a declared type, for the arguments not varied.
ORDINARY = {
    "Integer": "2", "Integer, Decimal": "2", "Decimal": "2.5", "Integer, Decimal, Boolean": "2",
    "Integer, Decimal, Text": "2", "Text": "'hello'", "Boolean": "True", "DateTime": "DATE(2021, 3, 4)",
    "Any": "2",
}

# Functions whose column form answers for the whole frame, not row by row.
WHOLE_FRAME = {"CREATE_INDICES"}


def frame():
    return pd.DataFrame({column: [value] * ROWS for _, column, value in KINDS.values()})


def required(row):
    return [p for p in row[6] if p[0].startswith(("!", "*"))]


def cases():
    for row in T.arr_fn:
        name = row[1]
        stem = "hlv_" + name.lower().replace(".", "_")
        if not hasattr(T, stem + "_fast") or name in WHOLE_FRAME:
            continue
        params = required(row)
        for i in range(len(params)):
            for kind in KINDS:
                yield pytest.param(name, params, i, kind, id=f"{name}-{i}-{kind}")


def formula(name, params, i, kind, column):
    args = [ORDINARY[p[1]] for p in params]
    constant, col, _ = KINDS[kind]
    args[i] = f"col[{col}]" if column else constant
    # A repeatable argument is given twice, the varied one first.
    if params and params[-1][0].startswith("*"):
        args.append(ORDINARY[params[-1][1]])
    return f"{name}({', '.join(args)})"


def run(text):
    try:
        out = formula_values(frame(), text)
    except Exception as e:  # noqa: BLE001 - the error is the answer here
        return ("error", type(e).__name__, str(e))
    return ("values", [reading(v) for v in out])


def by_rows(text):
    # ISERR has no column form, so the whole formula runs row by row, and the
    # row form of IF hands its chosen argument back unchanged.
    return run(f"IF(ISERR(), 0, {text})")


def reading(v):
    """A value as a kind and something comparable across forms."""
    if v is None or v is pd.NaT or (isinstance(v, float) and math.isnan(v)) or v is pd.NA:
        return ("missing",)
    if isinstance(v, (bool, np.bool_)):
        return ("truth", bool(v))
    # Integers and decimals are one kind, numbers: NumPy's arithmetic gives
    # 5.0 where the interpreter's gives 5, and a column holds one type.
    if isinstance(v, (int, np.integer, float, np.floating)):
        return ("number", float(v))
    if isinstance(v, str):
        return ("text", v)
    if isinstance(v, (dt.date, np.datetime64)):
        return ("date", pd.Timestamp(v))
    if isinstance(v, (dt.timedelta, np.timedelta64)):
        return ("duration", pd.Timedelta(v))
    return ("other", type(v).__name__, repr(v))


def same_text(a, b):
    # A date reaches a function as the interpreter's date-time from a constant
    # and as pandas' time stamp from a column; an error may name either.
    for name in ("'datetime.datetime'", "'Timestamp'", "datetime.datetime", "Timestamp"):
        a, b = a.replace(name, "<date>"), b.replace(name, "<date>")
    return a == b


def same(a, b):
    if a[0] != b[0]:
        return False
    if a[0] == "error":
        return a[1] == b[1] and same_text(a[2], b[2])
    if len(a[1]) != len(b[1]):
        return False
    for x, y in zip(a[1], b[1]):
        if x[0] != y[0]:
            return False
        if x[0] == "number":
            if not math.isclose(x[1], y[1], rel_tol=1e-12, abs_tol=1e-300):
                return False
        elif x != y:
            return False
    return True


@pytest.mark.parametrize("name, params, i, kind", list(cases()))
def test_constants_columns_and_rows_agree(name, params, i, kind):
    constants = run(formula(name, params, i, kind, column=False))
    columns_text = formula(name, params, i, kind, column=True)
    columns = run(columns_text)
    rows = by_rows(columns_text)
    if kind == "date" or any(p[1] == "DateTime" for p in params):
        # A date constant is the interpreter's date-time and a column's date
        # pandas' time stamp: an error may be worded by either.
        constants, columns, rows = (r[:2] + ("",) if r[0] == "error" else r for r in (constants, columns, rows))
    assert same(constants, rows), (constants, rows)
    assert same(columns, rows), (columns, rows)


ISSUE_FRAME = pd.DataFrame({"d": pd.to_datetime(["1990-05-01", "2001-12-31"]), "n": [1, 5],
                            "s": ["hello", "world"], "k": [2, 3]})
TODAY = pd.Timestamp("2026-12-17 09:30:00")


def run_on(df, text):
    return formula_values(df, text).tolist()


@freeze_time(TODAY)
@pytest.mark.parametrize("text, want", [
    ("YEAR(TODAY())", [2026, 2026]),
    ("YEAR(TODAY()) - YEAR(col[d])", [36, 25]),
    ("MONTH(NOW())", [12, 12]),
    ("DAY(TODAY())", [17, 17]),
    ("HOUR(NOW())", [9, 9]),
    ("DAY_OF_WEEK(TODAY())", [3, 3]),
    ("DAY_NAME(TODAY())", ["Thursday", "Thursday"]),
    ("DAY_OF_YEAR(TODAY())", [351, 351]),
    ("DAYS_IN_MONTH(TODAY())", [31, 31]),
    ("DAYS(TODAY(), TODAY())", [0, 0]),
    ("IF(col[n] > 3, 'big', 0)", [0, "big"]),
    ("IF(col[n] > 3, 1, 'small')", ["small", 1]),
    ("IF(col[n] > 3, col[n], 'none')", ["none", 5]),
    ("MID(col[s], col[k], 2)", ["el", "rl"]),
    ("IFNA(2, 0)", [2, 2]),
])
def test_the_reported_formulas(text, want):
    assert run_on(ISSUE_FRAME, text) == want


@freeze_time(TODAY)
def test_text_of_today_is_the_text_of_a_column_holding_today():
    df = ISSUE_FRAME.assign(today=pd.Timestamp(TODAY).normalize())
    assert run_on(df, "TEXT(TODAY())") == run_on(df, "TEXT(col[today])")
    assert run_on(df, "CONCATENATE('On ', TEXT(TODAY()))") == ["On " + t for t in run_on(df, "TEXT(col[today])")]


@pytest.mark.parametrize("text", ["ADD(col[d], 2)", "ADD(2, DATE(2020, 1, 1))", "SUBTRACT(col[d], 2)",
                                  "IF(ISERR(), 0, ADD(col[d], 2))"])
def test_a_date_plus_a_number_names_the_function_that_counts_days(text):
    with pytest.raises(TypeError, match="EDATE_D"):
        run_on(ISSUE_FRAME, text)


def test_a_row_formula_reads_each_column_in_its_own_unit():
    df = pd.DataFrame({"old": np.array(["0001-01-01", "2020-01-01"], dtype="datetime64[s]"),
                       "stamp_ns": pd.to_datetime(["2000-01-01", "2001-06-01"]), "x": [1.5, 2.0], "n": [1, 2]})
    assert run_on(df, "IF(ISERR(), 0, YEAR(col[stamp_ns]))") == [2000, 2001]
    assert run_on(df, "IF(ISERR(), 0, YEAR(col[old]))") == [1, 2020]
    # An integer column next to a decimal one stays whole row by row.
    assert run_on(df, "IF(ISERR(), 0, STR(col[n]))") == ["1", "2"]
