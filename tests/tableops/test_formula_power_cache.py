"""Exact, bounded integer powers in formulas, and the cache of translated formulas."""
import math
import pickle

import numpy as np
import pandas as pd
import pytest

from halvoracore import tableops
from halvoracore.core_settings import core_settings_glbl
from halvoracore.core_types import HLVEng
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.tableops import TableopsC


def run(df, formula):
    return TableopsC._step_run_formula(df, Step(StepType.RUN_FORMULA, {
        StepParam.NEW_COLUMN_NAME: "n", StepParam.FORMULA_EXPRESSION: formula}))["n"]


@pytest.mark.parametrize("formula, expected", [
    ("2 ** 10", 1024),
    ("3 ** 39", 3 ** 39),
    ("(-2) ** 63", -2 ** 63),
    ("2 ** 63", 2 ** 63),
    ("(-2) ** 64", 2 ** 64),
    ("10 ** 100", 10 ** 100),
    ("2 ** 1023", 2 ** 1023),
    ("2 ** 1024", math.inf),
    ("(-3) ** 1001", -math.inf),
    ("2 ** -1", 0.5),
    ("(-1) ** (2 ** 62 + 1)", -1),
    ("1 ** 2 ** 200", 1),
    ("2.0 ** 10", 1024.0),
])
def test_integer_powers_are_exact_up_to_the_float_range(formula, expected):
    value = TableopsC.instant_eval(formula, pd.DataFrame({"a": [1]}), -1)
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize("row_wise", [False, True])
def test_a_tower_of_powers_is_an_infinity_at_once_instead_of_running_unbounded(row_wise):
    formula = "9 ** 9 ** 9" + (" + AVERAGE(0)" if row_wise else "")
    assert run(pd.DataFrame({"a": [1, 2]}), formula).tolist() == [math.inf, math.inf]


@pytest.mark.parametrize("suffix", ["", " + N(0)"])
def test_python_integers_in_columns_take_the_same_rule(suffix):
    # Object columns hand Python ints to `**`: column-wise and row by row.
    df = pd.DataFrame({"o": pd.Series([10, 2, 3], dtype=object), "p": pd.Series([100, 3, 2], dtype=object)})
    assert run(df, "col[o] ** col[p]" + suffix).tolist() == [10 ** 100, 8, 9]


def test_column_powers_of_integers_are_exact():
    df = pd.DataFrame({"b": np.array([2, 3], dtype="int64"), "f": [2.0, 0.5]})
    assert run(df, "col[b] ** 64").tolist() == [2 ** 64, 3 ** 64]
    assert run(df, "col[b] ** 3").dtype == "int64"
    assert run(df, "col[f] ** col[b]").tolist() == [4.0, 0.125]


def test_an_object_series_power_aligns_and_names_as_pandas_does():
    left = pd.Series([2, 3], index=["x", "y"], dtype=object, name="v")
    right = pd.Series([200, 2], index=["y", "z"], dtype=object, name="v")
    out = tableops._hlv_ops.pow(left, right)
    assert out.name == "v" and out.index.tolist() == ["x", "y", "z"]
    assert out.tolist()[1] == 3 ** 200 and pd.isna(out.tolist()[0]) and pd.isna(out.tolist()[2])
    assert tableops._hlv_ops.pow(3, pd.Series([2, 70], dtype=object)).tolist() == [9, 3 ** 70]


def test_the_operators_pickle_by_name_for_engines_that_ship_row_functions():
    import cloudpickle

    row_function = eval("lambda row: _hlv_ops.pow(row, 70)", {"__builtins__": {}, "_hlv_ops": tableops._hlv_ops})
    assert cloudpickle.loads(cloudpickle.dumps(row_function))(2) == 2 ** 70
    assert pickle.loads(pickle.dumps(tableops._hlv_ops)) is tableops._hlv_ops


@pytest.fixture
def empty_cache():
    tableops._formula_cache.clear()
    yield tableops._formula_cache
    tableops._formula_cache.clear()


def test_one_translation_serves_frames_of_every_length(empty_cache):
    formula = "ROUND(col[a] * 2, 1) + 1"
    assert run(pd.DataFrame({"a": [1.04, 2.0, 3.0]}), formula).tolist() == [3.1, 5.0, 7.0]
    assert run(pd.DataFrame({"a": [0.5] * 5}), formula).tolist() == [2.0] * 5
    assert len(empty_cache) == 1
    assert empty_cache.prepare(formula, HLVEng.PANDAS) is empty_cache.prepare(formula, HLVEng.PANDAS)
    assert empty_cache.prepare(formula, HLVEng.DASK) is not empty_cache.prepare(formula, HLVEng.PANDAS)
    assert len(empty_cache) == 2


def test_the_row_count_reaches_the_column_forms_on_every_run(empty_cache):
    for rows in (3, 5):
        assert TableopsC.instant_eval("CREATE_INDICES()", pd.DataFrame({"a": range(rows)}), -1).shape == (rows, 1)


def test_a_syntax_error_quotes_the_translation_with_its_row_count(empty_cache):
    with pytest.raises(SyntaxError) as caught:
        run(pd.DataFrame({"a": [1.0, 2.0, 3.0]}), "ROUND(col[a], 2")
    assert caught.value.filename == "<formula>"
    assert caught.value.text.startswith("TableopsC2.hlv_round_fast('PANDAS', 3,df['a'], 2")


@pytest.mark.parametrize("formula", ["_hlv_row_count + 1", "ABS(_hlv_row_count)", "_hlv_pow(2, 3)"])
def test_the_evaluations_own_names_are_not_formula_names(formula, empty_cache):
    with pytest.raises(RuntimeError, match="found (the name _hlv_row_count|the call _hlv_pow)$"):
        TableopsC.instant_eval(formula, pd.DataFrame({"a": [1]}), -1)


def test_the_cache_is_bounded_by_bytes(empty_cache, monkeypatch):
    conf = type(core_settings_glbl)
    monkeypatch.setattr(conf, "formulas__max_cache_mb", property(lambda self: 1))
    df = pd.DataFrame({"a": [1.0, 2.0]})
    wide = "SUM(" + ", ".join(["col[a]"] * 3000) + ")"
    assert run(df, wide).tolist() == [3000.0, 6000.0]
    assert len(empty_cache) == 0 and empty_cache.bytes == 0  # more than the whole limit: not kept
    for k in range(3):
        run(df, f"col[a] + {k}")
    assert len(empty_cache) == 3 and 0 < empty_cache.bytes < 1 << 20
    half = "SUM(" + ", ".join(["col[a]"] * 500) + ")"
    run(df, half)
    run(df, half + " + 1")
    # Past the limit the cache starts afresh with the translation that did not fit.
    assert len(empty_cache) == 1 and empty_cache.bytes < 1 << 20
