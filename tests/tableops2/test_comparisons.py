"""The comparison functions in both forms: a missing operand of any kind is
read as NumPy reads NaN (False, and True for IS_UNEQUAL), a text and a date
are unequal and have no order, and no remainder by zero makes a row the nth."""
import operator

import numpy as np
import pandas as pd
import pytest

from tests.formula_steps import formula_values
from halvoracore.tableops2 import TableopsC2 as T

OPERATORS = {"is_equal": operator.eq, "is_unequal": operator.ne, "is_lt_or_eq": operator.le,
             "is_gt_or_eq": operator.ge, "is_greater_than": operator.gt, "is_less_than": operator.lt}
COMPARISONS = list(OPERATORS)
MISSING = [None, float("nan"), np.float32("nan"), pd.NA, pd.NaT, np.datetime64("NaT")]
DAY = pd.Timestamp("2020-02-29")


def row(name, *args):
    return getattr(T, f"hlv_{name}")(*args)


def col(name, *args):
    return getattr(T, f"hlv_{name}_fast")("PANDAS", 2, *args)


def run(df, text):
    return formula_values(df, text).tolist()


@pytest.mark.parametrize("name", COMPARISONS + ["is_nth_element"])
@pytest.mark.parametrize("missing", MISSING, ids=repr)
def test_a_missing_operand_is_read_as_nan(name, missing):
    want = name == "is_unequal"
    other = DAY if missing is pd.NaT or isinstance(missing, np.datetime64) else 2
    pairs = [(missing, other)] if name == "is_nth_element" else [(missing, other), (other, missing)]
    for x, y in pairs:
        assert row(name, x, y) is want
        # A column holding it, and the single value met by a column.
        column = pd.Series([x, x], dtype=object) if x is missing else pd.Series([x, x])
        assert col(name, column, y).tolist() == [want, want]
        assert col(name, x, pd.Series([y, y], dtype=object)).tolist() == [want, want]


@pytest.mark.parametrize("name", COMPARISONS)
def test_a_missing_value_in_a_frame_gives_the_same_answer_on_every_road(name):
    df = pd.DataFrame({"a": pd.array([1, None, 3], dtype="Int64"), "o": pd.Series([1, None, 3], dtype=object)})
    want = [OPERATORS[name](1, 3), name == "is_unequal", OPERATORS[name](3, 3)]
    for text in [f"{name.upper()}(col[a], 3)", f"{name.upper()}(col[a], 3) + N(0)", f"{name.upper()}(col[o], 3)",
                 f"{name.upper()}(col[o], 3) + N(0)"]:
        assert [bool(v) for v in run(df.copy(), text)] == want, text


ORDERINGS = [name for name in COMPARISONS if name not in ("is_equal", "is_unequal")]


@pytest.mark.parametrize("name", ORDERINGS)
def test_a_text_and_a_date_have_no_order_in_any_form(name):
    dates, texts = pd.Series([DAY, DAY]), pd.Series(["", "2020-02-29"], dtype=object)
    calls = [lambda: row(name, "", DAY), lambda: row(name, DAY, "2020-02-29"), lambda: col(name, dates, ""),
             lambda: col(name, "2021", dates), lambda: col(name, dates, texts), lambda: col(name, texts, dates),
             lambda: col(name, dates.to_numpy(), "")]
    for call in calls:
        with pytest.raises(TypeError):
            call()
    df = pd.DataFrame({"d": dates, "t": texts})
    for text in [f"{name.upper()}('', TODAY())", f"{name.upper()}(col[d], '2020-02-29')",
                 f"{name.upper()}(col[t], col[d])", f"{name.upper()}(col[d], col[t]) + N(0)"]:
        with pytest.raises(TypeError):
            run(df.copy(), text)


@pytest.mark.parametrize("name, want", [("is_equal", False), ("is_unequal", True)])
def test_a_text_never_equals_a_date_even_its_own_text(name, want):
    dates, texts = pd.Series([DAY, DAY]), pd.Series(["2020-02-29", "2020-02-29 00:00:00"], dtype=object)
    assert row(name, DAY, "2020-02-29") is want
    assert col(name, dates, "2020-02-29").tolist() == [want, want]
    assert col(name, texts, dates).tolist() == [want, want]
    assert col(name, pd.Series(pd.to_timedelta(["1 day", "1 day"])), "1 day").tolist() == [want, want]
    df = pd.DataFrame({"d": dates, "t": texts})
    assert run(df, f"{name.upper()}(col[d], col[t])") == [want, want]


def test_no_remainder_by_zero_makes_a_row_the_nth():
    for x, n in [(5, 0), (0, 0), (5.0, 0.0), (0, False)]:
        assert row("is_nth_element", x, n) is False
    assert col("is_nth_element", pd.Series([4, 0]), 0).tolist() == [False, False]
    # NumPy's integer remainder by zero is 0, which would count as the nth.
    assert col("is_nth_element", np.array([4, 6]), np.array([0, 3])).tolist() == [False, True]
    assert col("is_nth_element", pd.Series([4, 6]), pd.Series([0, 3])).tolist() == [False, True]
    df = pd.DataFrame({"n": [4, 6, 0], "by": [0, 3, 0]})
    assert run(df.copy(), "IS_NTH_ELEMENT(col[n], col[by])") == [False, True, False]
    assert run(df.copy(), "IS_NTH_ELEMENT(col[n], col[by]) + N(0)") == [False, True, False]
