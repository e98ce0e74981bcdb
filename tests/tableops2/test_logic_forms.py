"""Logic formula functions: row-wise and column-wise results side by side, the
documented differences between the two forms, and the array library choice."""
import math

import numpy as np
import pandas as pd
import pytest

from halvoracore import tableops2
from halvoracore.tableops2 import TableopsC2 as T
from tests.formula_steps import formula_values
from tests.fakes.tableops2_formula import cupy_missing, cupy_present, gpu_array  # noqa: F401

NAN = float("nan")
LOGIC_NAMES = [row[1] for row in T.arr_fn if row[0] == "LOGIC"]


def row(name, *args):
    return getattr(T, "hlv_" + name)(*args)


def col(name, *args, rows=3):
    return getattr(T, "hlv_" + name + "_fast")("PANDAS", rows, *args)


def test_every_logic_function_has_its_bodies():
    bodies = set(tableops2._body_names)
    assert len(LOGIC_NAMES) == 19
    for name in LOGIC_NAMES:
        assert "hlv_" + name.lower() in bodies
        assert ("hlv_" + name.lower() + "_fast" in bodies) == (name not in {"ISERR", "ISERROR"}), name


# name, arguments, scalar result, column-form result on the same single values
SIDE_BY_SIDE = [
    ("if", (True, "y", "n"), "y", "y"),
    ("if", (None, "y", "n"), "n", "n"),
    ("if", (0, 1, 2), 2, 2),
    ("if", (NAN, 1, 2), 2, 2),
    ("and", (), True, True),
    ("and", (True, 1, "x"), True, True),
    ("and", (True, 0), False, False),
    ("or", (), False, False),
    ("or", (0, ""), False, False),
    ("or", (0, 3), True, True),
    ("not", (0,), True, True),
    ("not", ("x",), False, False),
    ("xor", (True, False), True, True),
    ("xor", (True, True), False, False),
    ("xor", (False, False, False), False, False),
    ("xor", (True, True, True), True, True),
    ("xor", (True, True, False, True, 1), False, False),
    ("xor", (True,), NotImplementedError, NotImplementedError),
    ("xor", (), NotImplementedError, NotImplementedError),
    ("true", (), True, True),
    ("false", (), False, False),
    ("islogical", (True,), True, True),
    ("islogical", (1,), False, False),
    ("islogical", (np.bool_(True),), True, True),
    ("is_nth_element", (6, 3), True, True),
    ("is_nth_element", (7, 3), False, False),
    ("is_nth_element", (4.5, 1.5), True, True),
    ("is_nth_element", (1, 0), False, False),
    ("is_equal", (1, 1.0), True, True),
    ("is_unequal", ("a", "b"), True, True),
    ("is_lt_or_eq", (2, 2), True, True),
    ("is_gt_or_eq", (1, 2), False, False),
    ("is_greater_than", (3, 2), True, True),
    ("is_less_than", (3, 2), False, False),
    ("is_less_than", ("a", 1), TypeError, TypeError),
]


def outcome(call):
    try:
        got = call()
    except Exception as e:  # noqa: BLE001 - the kind of error is the result here
        return type(e)
    return got.item() if isinstance(got, np.ndarray) and got.ndim == 0 else got


@pytest.mark.parametrize("name, args, scalar, column", SIDE_BY_SIDE)
def test_row_and_column_forms_side_by_side(name, args, scalar, column):
    got_row = outcome(lambda: row(name, *args))
    got_col = outcome(lambda: col(name, *args))
    if isinstance(scalar, type):
        assert got_row is scalar
    else:
        assert got_row == scalar and type(got_row) is type(scalar)
    if column is None:
        assert not got_col
    elif isinstance(column, type):
        assert got_col is column
    else:
        assert got_col == column


def test_xor_message_is_the_same_in_both_forms():
    for call in (lambda: T.hlv_xor(True), lambda: T.hlv_xor_fast("PANDAS", 1, True)):
        with pytest.raises(NotImplementedError) as e:
            call()
        assert str(e.value) == "XOR needs at least 2 arguments"


def test_if_returns_the_chosen_argument_itself():
    chosen = ["kept"]
    assert T.hlv_if(1, chosen, None) is chosen


def test_if_column_form_is_a_column_on_the_conditions_index():
    got = col("if", pd.Series([True, False, True], index=[4, 5, 6]), pd.Series([1, 2, 3], index=[4, 5, 6]), 0)
    assert isinstance(got, pd.Series) and got.tolist() == [1, 0, 3] and list(got.index) == [4, 5, 6]


@pytest.mark.parametrize("missing", [None, NAN, pd.NaT, pd.NA])
def test_if_takes_its_else_branch_for_a_missing_condition(missing):
    assert row("if", missing, "yes", "no") == "no"
    assert list(col("if", pd.Series([True, missing, False], dtype=object), "yes", "no")) == ["yes", "no", "no"]
    df = pd.DataFrame({"x": [1.0, NAN, 0.0]})
    for formula in ("IF(col[x], 'yes', 'no')", "IF(col[x], 'yes', 'no') + T('')"):
        assert formula_values(df, formula).tolist() == ["yes", "no", "no"], formula


def test_truth_test_errors_reach_the_caller():
    with pytest.raises(ValueError, match="ambiguous"):
        T.hlv_and(pd.Series([True, False]))


def test_column_connectives_over_columns_and_single_values():
    s = pd.Series([True, False, True])
    assert col("and", s) is s
    assert col("and", s, False).tolist() == [False] * 3
    assert col("or", s, pd.Series([False, True, False])).tolist() == [True] * 3
    assert col("xor", s, s, s).tolist() == [True, False, True]
    assert col("not", s).tolist() == [False, True, False]


def test_comparisons_over_columns_are_element_wise():
    s = pd.Series([1, 2, 3])
    assert col("is_greater_than", s, 2).tolist() == [False, False, True]
    assert col("is_equal", s, pd.Series([1, 0, 3])).tolist() == [True, False, True]
    assert col("is_nth_element", pd.Series([0, 1, 2, 3, 4]), 2).tolist() == [True, False, True, False, True]


@pytest.mark.parametrize("x, want", [(np.array([True, False]), True), (pd.Series([1, 2]), False), (1, False)])
def test_islogical_column_form_gives_one_truth_value(x, want):
    assert col("islogical", x) is want


@pytest.mark.parametrize("value, want", [(None, 5), ("", ""), ("a", "a"), (0, 0)])
def test_ifna_row_form(value, want):
    assert T.hlv_ifna(value, 5) == want


def test_ifna_column_form_keeps_the_empty_text_and_fills_from_a_column_row_by_row():
    assert col("ifna", pd.Series([1.5, None, NAN, 2.0]), 0, rows=4).tolist() == [1.5, 0.0, 0.0, 2.0]
    assert col("ifna", pd.Series(["", None]), pd.Series(["x", "y"]), rows=2).tolist() == ["", "y"]


def test_ifna_column_form_fills_a_single_value_on_every_label():
    filtered = pd.Series([None, "b", None], index=[0, 1, 2]).iloc[[0, 2]]
    assert col("ifna", filtered, "z", rows=2).tolist() == ["z", "z"]


def test_na_in_both_forms():
    assert T.hlv_na() is None
    assert T.hlv_na_fast("PANDAS", 5) is None


@pytest.mark.parametrize("name", ["iserr", "iserror"])
def test_iserr_and_iserror_are_always_false(name):
    assert row(name) is False
    assert row(name, ValueError(), None, 1) is False


@pytest.mark.parametrize("name, extra", [("and", ()), ("or", ()), ("xor", (np.ones(3),)), ("not", ())])
def test_gpu_first_argument_uses_cupy(cupy_present, name, extra):  # noqa: F811
    col(name, gpu_array([1.0, 0.0, 1.0]), *extra)
    assert "logical_" + name in cupy_present.asked


def test_gpu_argument_without_cupy_falls_back_to_numpy(cupy_missing):  # noqa: F811
    got = col("and", gpu_array([1.0, 0.0]), np.array([True, True]))
    assert got.tolist() == [True, False]


def test_pandas_first_argument_never_asks_cupy(cupy_present):  # noqa: F811
    col("or", pd.Series([True]), gpu_array([0.0]))
    assert cupy_present.asked == []


def test_variable_argument_forms_refuse_keywords():
    with pytest.raises(TypeError):
        T.hlv_and(x=True)
